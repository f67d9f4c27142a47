#!/usr/bin/env bash
# Runs the many-variable benchmark beside SciPy's L-BFGS-B: for each problem and n, ours
# (bench/opt/scale/scale_anvil, the default technique with analytic gradients) and the peer
# (bench/opt/scale/scale_scipy.py) in alternating pairs, each a whole process, printing
# every run's line (status, evaluations, objective, largest projected-gradient component,
# peak resident memory, seconds) after the machine's one-minute load average, and the
# median time ratio taken pair by pair. Wall times mean something only on an otherwise
# quiet machine.
#   scripts/bench-opt-scale.sh [build-dir] [n ...]    (default n: 100 200 400 800 1000 2000 5000)
# ANVIL_BENCH_SCALE_PROBLEMS names the problems (default "separable quadratic rosenbrock");
# ANVIL_BENCH_SCALE_REPS sets the pairs per n (default 3); ANVIL_BENCH_SCALE_METHOD=numerical
# has both sides difference the values instead of taking analytic gradients;
# ANVIL_BENCH_SCALE_PEER=none leaves the peer out. ANVIL_BENCH_SCALE_THREADS (for example
# "2 4 7") adds, for each n, ours at each of those OpenMP thread counts paired with ours on
# one thread, and their median time ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
shift || true
sizes=${*:-100 200 400 800 1000 2000 5000}
problems=${ANVIL_BENCH_SCALE_PROBLEMS:-separable quadratic rosenbrock}
reps=${ANVIL_BENCH_SCALE_REPS:-3}
method=${ANVIL_BENCH_SCALE_METHOD:-analytic}
peer=${ANVIL_BENCH_SCALE_PEER:-scipy}
threads=${ANVIL_BENCH_SCALE_THREADS:-}
if [ -z "$build" ]; then
  bash scripts/build.sh release scale_anvil
  build=build/release
fi
ours="$build/bench/opt/scale/scale_anvil"
[ -x "$ours" ] || { echo "bench-opt-scale: $ours not found" >&2; exit 1; }
py=/usr/bin/python3
# The peer, for the benchmark only.
if [ "$peer" != none ] && ! "$py" -c "import scipy.optimize" 2>/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3-scipy >/dev/null
fi
load() { cut -d' ' -f1 /proc/loadavg; }
seconds() { awk '{print $NF}'; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "load n method technique problem status evaluations gradients objective projected-gradient max-rss-kib seconds"
for problem in $problems; do
  for n in $sizes; do
    ratios=()
    for ((r = 0; r < reps; ++r)); do
      a=$("$ours" "$n" "$method" default 0 "$problem")
      echo "$(load) $a"
      if [ "$peer" != none ]; then
        b=$("$py" bench/opt/scale/scale_scipy.py "$n" "$method" "$problem")
        echo "$(load) $b"
        ratios+=("$(awk -v x="$(echo "$a" | seconds)" -v y="$(echo "$b" | seconds)" 'BEGIN {printf "%.3f", x / y}')")
      fi
    done
    if [ ${#ratios[@]} -gt 0 ]; then
      echo "$problem n $n: ours / L-BFGS-B, median of pairs $(printf '%s\n' "${ratios[@]}" | median)"
    fi
    for t in $threads; do
      ratios=()
      for ((r = 0; r < reps; ++r)); do
        a=$(OMP_NUM_THREADS=$t "$ours" "$n" "$method" default 0 "$problem")
        b=$(OMP_NUM_THREADS=1 "$ours" "$n" "$method" default 0 "$problem")
        echo "$(load) threads $t: $a"
        echo "$(load) threads 1: $b"
        ratios+=("$(awk -v x="$(echo "$a" | seconds)" -v y="$(echo "$b" | seconds)" 'BEGIN {printf "%.3f", x / y}')")
      done
      echo "$problem n $n: $t threads / 1 thread, median of pairs $(printf '%s\n' "${ratios[@]}" | median)"
    done
  done
done
