#!/usr/bin/env bash
# The library's cost per point without gradients, beside SciPy's L-BFGS-B differencing the
# same values, and the time limit's overrun on the extended Rosenbrock function (independent
# pairs). For each n, ours (bench/opt/scale/scale_anvil, the default technique, "numerical")
# and the peer (bench/opt/scale/scale_scipy.py, "numerical") run the extended Rosenbrock
# function under the time limit (ours) or the same number of objective calls (the peer, its
# maxfun), each a whole process, in alternating pairs. Each line gives the run's line of the
# runner (status, evaluations, objective, ..., seconds) and the seconds per point; the
# objective itself costs a few microseconds a point, so ours is the library's time. Then
# the overrun case: n = 5000 under a limit of 30 s, the run's seconds beside the limit.
# Wall times mean something only on an otherwise quiet machine.
#   scripts/bench-opt-pointcost.sh [build-dir] [n ...]    (default n: 1000 5000 20000)
# ANVIL_BENCH_POINT_LIMIT sets the time limit of the per-point runs (default 30 s);
# ANVIL_BENCH_POINT_REPS the pairs per n (default 1); ANVIL_BENCH_POINT_OVERRUN=0 leaves the
# overrun case out. ANVIL_BENCH_POINT_LIBRARY, a directory holding another build's
# libanvil.so, runs this runner against that library instead (the runner's problems need
# the runner of this tree; the library's C interface is the same), for example
#   ANVIL_BENCH_POINT_LIBRARY=../main/build/release/src/anvil/lib scripts/bench-opt-pointcost.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
shift || true
sizes=${*:-1000 5000 20000}
limit=${ANVIL_BENCH_POINT_LIMIT:-30}
reps=${ANVIL_BENCH_POINT_REPS:-1}
overrun=${ANVIL_BENCH_POINT_OVERRUN:-1}
if [ -z "$build" ]; then
  bash scripts/build.sh release scale_anvil
  build=build/release
fi
ours="$build/bench/opt/scale/scale_anvil"
[ -x "$ours" ] || { echo "bench-opt-pointcost: $ours not found" >&2; exit 1; }
if [ -n "${ANVIL_BENCH_POINT_LIBRARY:-}" ]; then
  export LD_LIBRARY_PATH="$ANVIL_BENCH_POINT_LIBRARY${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  echo "library: $(cd "$ANVIL_BENCH_POINT_LIBRARY" && pwd)"
fi
py=/usr/bin/python3
if ! "$py" -c "import scipy.optimize" 2>/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3-scipy >/dev/null
fi
load() { cut -d' ' -f1 /proc/loadavg; }
# Seconds per point of a runner's line: its last field over its sixth (evaluations).
perpoint() { awk '{ if ($6 > 0) printf "%.3g", $NF / $6; else printf "-" }'; }
echo "load n method technique problem status evaluations gradients objective projected-gradient max-rss-kib seconds | seconds-per-point"
for n in $sizes; do
  for ((r = 0; r < reps; ++r)); do
    a=$("$ours" "$n" numerical default "$limit" extended)
    echo "$(load) $a | $(echo "$a" | perpoint)"
    calls=$(echo "$a" | awk '{print $6}')
    b=$("$py" bench/opt/scale/scale_scipy.py "$n" numerical extended "$calls")
    echo "$(load) $b | $(echo "$b" | perpoint)"
  done
done
if [ "$overrun" != 0 ]; then
  a=$("$ours" 5000 numerical default 30 extended)
  echo "$(load) $a | overrun $(echo "$a" | awk '{printf "%.1f", $NF - 30}') s beyond the limit of 30 s"
fi
