#!/usr/bin/env bash
# Runs the expensive-problem benchmark and prints its tables: our surrogate-based run through
# the C interface (sbo_anvil: the objective hinted "Expensive" with "@QX/EvaluationLimit" =
# the budget, "QXOpt/Deterministic" and "QXOpt/Seed" per run) beside OpenTURNS'
# EfficientGlobalOptimization over a kriging model, SciPy's differential_evolution and
# NLopt's GN_DIRECT_L and LN_BOBYQA (bench/opt/sbo/sbo_peers.py), every peer capped at the
# same budget, on set G's functions of the Hock–Schittkowski benchmark: Branin (budgets 30
# and 50), six-hump camel (40), Hartmann-3 (60) and Hartmann-6 (150), seeds 1 … 10.
#   scripts/bench-opt-sbo.sh [build-dir] [PROBLEM:BUDGET ...]
# Figures per case and runner: the success rate (a value within 1e-3 max(1, |f*|) above f*
# among the first <budget> values), the evaluations to success (median over the successful
# runs), the best f within the budget, the wall time per run and the optimizer's own time per
# evaluation (the run's wall time less the time in the objective, per value); then whether
# ours reaches the goal (a success rate at least the best peer's, with fewer evaluations), and
# the whole commands, ours and each peer in turn, the ratio taken pair by pair.
# Without a build directory it builds the release preset's runners first. The peers
# (python3-scipy, python3-nlopt, python3-openturns) are installed here for the benchmark only;
# the library never links them.
# Everything runs pinned to one processor (one OpenMP thread, one BLAS thread;
# ANVIL_BENCH_SBO_CPU picks the processor, 0 by default), then on all processors, the peers
# on the system's OpenBLAS at the same thread count (scripts/bench-scipy-setup.sh);
# ANVIL_BENCH_SBO_THREADS=one or =all runs that table alone. ANVIL_BENCH_SBO_SEEDS sets the seeds per case (default 10); ANVIL_BENCH_SBO_RUNNERS the
# runners (default: ours EGO differential_evolution GN_DIRECT_L LN_BOBYQA).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
shift || true
cases=${*:-BRANIN:30 BRANIN:50 CAMEL6:40 HART3:60 HART6:150}
seeds=${ANVIL_BENCH_SBO_SEEDS:-10}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-sbo sbo_anvil "$build" opt/sbo "scipy.optimize, nlopt, openturns" \
  "python3-scipy python3-nlopt python3-openturns"
build=$bench_build
cmake --build "$build" --target sbo_anvil hs_problems -j4 >/dev/null
for mode in $(bench_modes ANVIL_BENCH_SBO); do
  bench_mode "$mode" "${ANVIL_BENCH_SBO_CPU:-0}"
  # shellcheck disable=SC2086
  "$py" bench/opt/sbo/sbo_bench.py "$build" "$seeds" "$threads" $pin -- $cases
done
