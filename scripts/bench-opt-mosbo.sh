#!/usr/bin/env bash
# Runs the expensive two-objective benchmark and prints its tables: our multi-objective
# surrogate-based run through the C interface (mosbo_anvil: both objectives hinted
# "Expensive" with "@QX/EvaluationLimit" = the budget, "QXOpt/Deterministic" and "QXOpt/Seed"
# per run) beside NSGA-II of DEAP and a weighted-sum sweep of OpenTURNS'
# EfficientGlobalOptimization (bench/opt/sbo/mosbo_peers.py, each weight with its share of the
# budget), every runner capped at the same budget, on the two parabolas (n = 1), ZDT1 and
# ZDT2 (n = 2 and 3) at budgets 60 and 120, seeds 1 ... 5.
#   scripts/bench-opt-mosbo.sh [build-dir] [PROBLEM:N:BUDGET ...]
# Figures per case and runner (bench/opt/sbo/mosbo_bench.py): the median inverted
# generational distance to the analytic front and the median hypervolume of the run's
# non-dominated values, the values used, the whole-command time and the ratio ours / peer
# taken pair by pair; then whether ours reaches the goal (a smaller median IGD than the best
# peer's). Without a build directory it builds the release preset's runner first. The peers
# (python3-deap, python3-openturns) are installed here for the benchmark only; the library
# never links them.
# Everything runs pinned to one processor (one OpenMP thread, one BLAS thread;
# ANVIL_BENCH_MOSBO_CPU picks the processor, 0 by default), then on all processors, the
# peers on the system's OpenBLAS at the same thread count (scripts/bench-scipy-setup.sh);
# ANVIL_BENCH_MOSBO_THREADS=one or =all runs that table alone. ANVIL_BENCH_MOSBO_SEEDS sets
# the seeds per case (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
shift || true
cases=${*:-PARABOLAS:1:60 PARABOLAS:1:120 ZDT1:2:60 ZDT1:2:120 ZDT1:3:60 ZDT1:3:120 ZDT2:2:60 ZDT2:2:120 ZDT2:3:60 ZDT2:3:120}
seeds=${ANVIL_BENCH_MOSBO_SEEDS:-5}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-mosbo mosbo_anvil "$build" opt/sbo "deap, openturns" "python3-deap python3-openturns"
build=$bench_build
cmake --build "$build" --target mosbo_anvil -j4 >/dev/null
for mode in $(bench_modes ANVIL_BENCH_MOSBO); do
  bench_mode "$mode" "${ANVIL_BENCH_MOSBO_CPU:-0}"
  # shellcheck disable=SC2086
  "$py" bench/opt/sbo/mosbo_bench.py "$build" "$seeds" "$threads" $pin -- $cases
done
