#!/usr/bin/env bash
# Runs the two-objective benchmark and prints its tables: ours, the global multi-objective
# optimizer through the C interface (bench/opt/mo/mo_anvil, front density 10 with analytic
# gradients and finite differences, and 30 with analytic gradients), beside an
# epsilon-constraint sweep of SciPy's SLSQP (the two anchors, then one solve per point of
# each of our analytic fronts, analytic gradients) and DEAP's NSGA-II
# (population 40, 25 and 250 generations, seeds 1, 2, 3) on the two quadratics, ZDT1 and
# ZDT2 with n = 5 and 10 and the quarter circle. Figures: evaluations, wall time, the
# inverted generational distance to the analytic front and the hypervolume in normalised
# objective space (bench/opt/mo/mo_figures.py), and the objective evaluations our optimizer
# spends on designs it already knows (read from its Debug log). Then the whole commands per
# problem, ours and each peer in turn A B A B, the ratio taken pair by pair.
#   scripts/bench-opt-mo.sh [build-dir]
# Everything runs twice: pinned to one processor with one OpenMP thread, then on all
# processors (the peers alike, on the system's OpenBLAS at the same thread count:
# scripts/bench-scipy-setup.sh). Without a build directory it builds the release preset's
# runner first. The peers (python3-scipy, python3-deap) are installed here when missing, for
# the benchmark only; the library never links them. ANVIL_BENCH_MO_REPS sets the
# repetitions (default 3; the whole commands take 5 pairs), ANVIL_BENCH_MO_CPU the processor
# of the pinned runs (0 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${ANVIL_BENCH_MO_REPS:-3}
problems="QUAD ZDT1-5 ZDT2-5 CIRCLE ZDT1-10 ZDT2-10"
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-mo mo_anvil "$build" opt/mo "scipy.optimize, deap" "python3-scipy python3-deap"
dir="$bench_build/bench/opt/mo"
for mode in one all; do
  bench_mode $mode "${ANVIL_BENCH_MO_CPU:-0}"
  $pin "$dir/mo_anvil" "$reps" >"$work/ours.tsv"
  : >"$work/peers.tsv"
  for p in $problems; do
    # As many sweep points as each of our fronts (analytic gradients, densities 10 and 30) has.
    for method in analytic analytic/d30; do
      points=$(awk -F'\t' -v p="$p" -v m=$method '$1 == "R" && $3 == m && $4 == p { print $6 }' "$work/ours.tsv")
      $pin "${peer_cmd[@]}" "$py" bench/opt/mo/mo_peers.py slsqp "$p" "${points:-15}" "$reps" >>"$work/peers.tsv"
    done
    for g in 25 250; do $pin "${peer_cmd[@]}" "$py" bench/opt/mo/mo_peers.py nsga2 "$p" $g 1 2 3 >>"$work/peers.tsv"; done
  done
  "$py" bench/opt/mo/mo_figures.py "Two-objective fronts, $threads; ours and SLSQP: wall time the median of $reps runs, NSGA-II: medians over its 3 seeds" \
    "$work/ours.tsv" "$work/peers.tsv"
  # shellcheck disable=SC2086
  "$py" - "$threads" "$pin" "$dir" "$py" "$work/ours.tsv" $problems <<'PYEOF'
import os, statistics, subprocess, sys, time
threads, pin, d, py, ours_rows = sys.argv[1], sys.argv[2].split(), sys.argv[3], sys.argv[4], sys.argv[5]
peer = os.environ["ANVIL_BENCH_PEER_PREFIX"].split()
points = {l.split("\t")[3]: l.split("\t")[5] for l in open(ours_rows) if l.startswith("R\t") and l.split("\t")[2] == "analytic"}
def run(cmd):
    t = time.perf_counter()
    subprocess.run(pin + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - t) * 1e3
print()
print("Whole commands, %s, 5 pairs in turn (ours first, analytic gradients, front density 10 beside the sweep of as "
      "many points, 30 beside NSGA-II); ms medians, ratio ours / peer pair by pair" % threads)
print("| problem | ours | peer | ours ms | peer ms | ours / peer |")
print("|---|---|---|---|---|---|")
for problem in sys.argv[6:]:
    for density, name, cmd in (
            ("analytic", "SciPy SLSQP-eps", peer + [py, "bench/opt/mo/mo_peers.py", "slsqp", problem, points.get(problem, "15")]),
            ("analytic/d30", "DEAP NSGA-II/g250 (seed 1)", peer + [py, "bench/opt/mo/mo_peers.py", "nsga2", problem, "250", "1"])):
        ours = [d + "/mo_anvil", "1", density, problem]
        a, b = [], []
        run(ours), run(cmd)
        for _ in range(5):
            a.append(run(ours))
            b.append(run(cmd))
        print("| %s | %s | %s | %.1f | %.1f | %.3f |" % (problem, density, name, statistics.median(a),
                                                      statistics.median(b),
                                                      statistics.median(x / y for x, y in zip(a, b))))
PYEOF
  echo
done
