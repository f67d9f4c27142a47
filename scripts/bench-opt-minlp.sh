#!/usr/bin/env bash
# Runs the mixed-integer nonlinear benchmark of the optimizer: ours through the C
# interface (default policy, analytic gradients) beside an enumeration of the integer
# assignments with SciPy's SLSQP for the continuous variables, on the instances of
# bench/opt/minlp/MINLPInstances.h: the optimum, the evaluations (points whose values or
# gradients were asked) and the in-process time, the median of the repetitions; then each
# instance's whole command, ours and SciPy's in turn, the ratio taken pair by pair.
#   scripts/bench-opt-minlp.sh [build-dir]
# Without a build directory it builds the release preset's runners first. SciPy
# (python3-scipy) is installed here, for the benchmark only; the library never links it.
# Everything runs pinned to one processor (one OpenMP thread, one BLAS thread;
# ANVIL_BENCH_MINLP_CPU picks the processor, 0 by default), then on all processors, SciPy
# at the same thread count on the system's OpenBLAS (scripts/bench-scipy-setup.sh);
# ANVIL_BENCH_MINLP_THREADS=one or =all runs that part alone. ANVIL_BENCH_MINLP_REPS sets the
# repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${ANVIL_BENCH_MINLP_REPS:-5}
. scripts/bench-scipy-setup.sh
. scripts/bench-pairs.sh
scipy_bench_setup bench-opt-minlp minlp_anvil "$build" opt/minlp scipy.optimize
build=$bench_build
cmake --build "$build" --target minlp_anvil minlp_instances -j4 >/dev/null
dir="$build/bench/opt/minlp"
for mode in $(bench_modes ANVIL_BENCH_MINLP); do
  bench_mode "$mode" "${ANVIL_BENCH_MINLP_CPU:-0}"
  echo "# mixed-integer nonlinear benchmark, $threads, median of $reps"
  echo "# runner  instance  n  optimum  evaluations  median-ms  [status]"
  $pin "$dir/minlp_anvil" "$reps"
  $pin "${peer_cmd[@]}" "$py" bench/opt/minlp/minlp_scipy.py "$dir/libminlp_instances.so" "$reps"
  echo "# whole commands in turn (ours first), start-up and import included:"
  echo "# instance  ours-s  scipy-s  ratio (median of the pair-by-pair ratios)"
  for instance in example budget3 rows5 disc3; do
    echo "$instance $(time_pairs "$reps" "$pin $dir/minlp_anvil 1 $instance" \
      "$pin ${peer_cmd[*]} $py bench/opt/minlp/minlp_scipy.py $dir/libminlp_instances.so 1 $instance")"
  done
done
