#!/usr/bin/env bash
# Runs the mixed-integer linear benchmark of the optimizer and prints its runners side by
# side: ours through the C interface ("[MILP]" and the default policy) and the solver
# called directly, beside SciPy's milp (HiGHS), on the instances of
# bench/opt/milp/MILPInstances.h: the optimum, our evaluations (values plus gradients) and
# the in-process time, the median of the repetitions; then each instance's whole command,
# ours through C and SciPy's in turn, the ratio taken pair by pair.
#   scripts/bench-opt-milp.sh [build-dir]
# Without a build directory it builds the release preset's runners first. SciPy
# (python3-scipy) is installed here, for the benchmark only; the library never links it.
# Everything runs pinned to one processor (one OpenMP thread, one BLAS thread;
# ANVIL_BENCH_MILP_CPU picks the processor, 0 by default), then on all processors, SciPy
# at the same thread count on the system's OpenBLAS (scripts/bench-scipy-setup.sh);
# ANVIL_BENCH_MILP_THREADS=one or =all runs that part alone. ANVIL_BENCH_MILP_REPS sets the
# repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${ANVIL_BENCH_MILP_REPS:-5}
. scripts/bench-scipy-setup.sh
. scripts/bench-pairs.sh
scipy_bench_setup bench-opt-milp milp_direct "$build" opt/milp scipy.optimize
build=$bench_build
cmake --build "$build" --target milp_direct milp_anvil milp_instances -j4 >/dev/null
dir="$build/bench/opt/milp"
for mode in $(bench_modes ANVIL_BENCH_MILP); do
  bench_mode "$mode" "${ANVIL_BENCH_MILP_CPU:-0}"
  echo "# mixed-integer linear benchmark, $threads, median of $reps"
  echo "# runner  instance  n  optimum  evaluations  median-ms  status"
  $pin "$dir/milp_anvil" milp "$reps"
  $pin "$dir/milp_anvil" default "$reps"
  $pin "$dir/milp_direct" "$reps"
  echo "# runner  instance  n  optimum  median-ms"
  $pin "${peer_cmd[@]}" "$py" bench/opt/milp/milp_scipy.py "$dir/libmilp_instances.so" "$reps"
  echo "# whole commands in turn (ours through C first), start-up and import included:"
  echo "# instance  ours-s  scipy-s  ratio (median of the pair-by-pair ratios)"
  for instance in example knap20 knap50 knap100 assign4x5 assign5x8 assign6x12; do
    echo "$instance $(time_pairs "$reps" "$pin $dir/milp_anvil milp 1 $instance" \
      "$pin ${peer_cmd[*]} $py bench/opt/milp/milp_scipy.py $dir/libmilp_instances.so 1 $instance")"
  done
done
