#!/usr/bin/env bash
# Runs the many-variable benchmark beside SciPy's L-BFGS-B: for each n, ours
# (bench/opt/scale/scale_anvil, the default technique with analytic gradients) and the peer
# (bench/opt/scale/scale_scipy.py) in alternating pairs, each a whole process, printing
# every run's line (status, evaluations, peak resident memory, seconds) and the median time
# ratio taken pair by pair. Wall times mean something only on an otherwise quiet machine.
#   scripts/bench-opt-scale.sh [build-dir] [n ...]    (default n: 1000 10000 100000)
# ANVIL_BENCH_SCALE_REPS sets the pairs per n (default 3); ANVIL_BENCH_SCALE_METHOD=numerical
# has both sides difference the values instead of taking analytic gradients.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
shift || true
sizes=${*:-1000 10000 100000}
reps=${ANVIL_BENCH_SCALE_REPS:-3}
method=${ANVIL_BENCH_SCALE_METHOD:-analytic}
if [ -z "$build" ]; then
  bash scripts/build.sh release scale_anvil
  build=build/release
fi
ours="$build/bench/opt/scale/scale_anvil"
[ -x "$ours" ] || { echo "bench-opt-scale: $ours not found" >&2; exit 1; }
py=/usr/bin/python3
# The peer, for the benchmark only.
if ! "$py" -c "import scipy.optimize" 2>/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3-scipy >/dev/null
fi
echo "n method technique status evaluations gradients objective max-rss-kib seconds"
for n in $sizes; do
  ratios=()
  for ((r = 0; r < reps; ++r)); do
    a=$("$ours" "$n" "$method")
    b=$("$py" bench/opt/scale/scale_scipy.py "$n" "$method")
    echo "$a"
    echo "$b"
    ratios+=("$(awk -v x="$(echo "$a" | awk '{print $NF}')" -v y="$(echo "$b" | awk '{print $NF}')" \
      'BEGIN {printf "%.3f", x / y}')")
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk -v n="$n" '{v[NR] = $1} END {print "n " n ": ours / L-BFGS-B, median of pairs " v[int((NR + 1) / 2)]}'
done
