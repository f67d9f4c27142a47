#!/usr/bin/env bash
# Runs the three-objective benchmark and prints its table: ours, the global multi-objective
# optimizer through the C interface (bench/opt/mo/dtlz2_anvil: "[MO]" with finite
# differences, front densities 3 and 10), beside DEAP's NSGA-II (population 100, seeds 1, 2,
# 3, as many generations as spend about the values of our run at density 10) on DTLZ2 in
# ANVIL_BENCH_MO3_N variables (7 by default). Figures: designs delivered, values, wall time,
# status, the generational distance to the front (the unit sphere's octant) and the
# inverted generational distance from points spread over it (bench/opt/mo/dtlz2_peer.py).
#   scripts/bench-opt-mo3.sh [build-dir]
# Runs pinned to one processor with one OpenMP thread, the peer alike
# (ANVIL_BENCH_MO3_THREADS=all: every processor, the peer at the same thread count). Without
# a build directory it builds the release preset's runner first. The peer (python3-deap) is
# installed here when missing, for the benchmark only; the library never links it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
n=${ANVIL_BENCH_MO3_N:-7}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-mo3 dtlz2_anvil "$build" opt/mo "deap, numpy" "python3-deap python3-numpy"
bench_threads ANVIL_BENCH_MO3
for d in 3 10; do $pin "$bench" "$n" "$d" >"$work/ours-d$d.tsv"; done
values=$(awk -F'\t' '$1 == "R" { print $7 }' "$work/ours-d10.tsv")
generations=$(( (values + 99) / 100 - 1 ))
for seed in 1 2 3; do
  $pin "${peer_cmd[@]}" "$py" bench/opt/mo/dtlz2_peer.py nsga2 "$n" "$generations" "$seed" >"$work/nsga2-s$seed.tsv"
done
echo "DTLZ2 in $n variables, $threads, one run each (load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$py" bench/opt/mo/dtlz2_peer.py figures "$work"/ours-d3.tsv "$work"/ours-d10.tsv "$work"/nsga2-s*.tsv
