#!/usr/bin/env bash
# Runs the robust design benchmark and prints its tables: our robust design run through the C
# interface (rdo_anvil: the responses hinted "Expensive" with "@QX/EvaluationLimit" = 400 and
# "QXOpt/Deterministic") beside a sample-average approximation on a fixed sample solved by
# SciPy's SLSQP and by OpenTURNS' EfficientGlobalOptimization (bench/opt/robust/rdo_peers.py),
# on the three closed-form problems (mean objective, chance constraint, two objectives).
#   scripts/bench-opt-rdo.sh [build-dir]
# Figures per problem and runner: the success rate, the user evaluations (one per
# realisation), the error that decides success and the whole command's wall time; then
# whether ours reaches the goal (within the tolerance with fewer user evaluations than the
# best peer), and the ratio of the whole commands pair by pair.
# Without a build directory it builds the release preset's runner first. The peers
# (python3-scipy, python3-openturns) are installed here for the benchmark only.
# ANVIL_BENCH_RDO_THREADS=all runs everything on all processors (default: pinned to one, one
# OpenMP thread, one BLAS thread; ANVIL_BENCH_RDO_CPU picks the processor, 0 by default);
# ANVIL_BENCH_RDO_SEEDS sets the seeds per problem (default 5); ANVIL_BENCH_RDO_PROBLEMS the
# problems (default: MEAN CHANCE FRONT).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
seeds=${ANVIL_BENCH_RDO_SEEDS:-5}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-rdo rdo_anvil "$build" opt/robust "scipy.optimize, openturns" \
  "python3-scipy python3-openturns"
build=$bench_build
cmake --build "$build" --target rdo_anvil -j4 >/dev/null
bench_threads ANVIL_BENCH_RDO
# shellcheck disable=SC2086
"$py" bench/opt/robust/rdo_bench.py "$build" "$seeds" "$threads" $pin
