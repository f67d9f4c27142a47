#!/usr/bin/env bash
# Splines with tension through QXApproxBuilderAPIBuild beside SciPy on the same points:
# f(x) = sin(2 pi x) exp(-x) + 0.3 x on [0, 3], n = 200, 1000 and 10^4 sorted
# Latin-hypercube training points, 10^5 uniform test points.
#   scripts/bench-spline-peers.sh [build-dir] [repetitions]
# (a) Interpolation of the exact values beside CubicSpline and make_interp_spline (k = 3):
#     build seconds, seconds of evaluating 10^6 points (ours by QXApproxModelBatchCalc on
#     one thread and on all) and the largest test error.
# (b) Smoothing of the values with Gaussian noise of standard deviation 0.05 (fixed seed):
#     "/TSplines/Smooth" with the parameter by cross-validation beside
#     make_smoothing_spline(lam=None): build seconds and the test RMSE against the
#     noise-free f.
# The in-process figures are medians over the repetitions; the whole commands (ours, then
# the peer) are also timed in turn, repetitions times, with the ratio taken pair by pair.
# SciPy (python3-scipy) is installed for the benchmark only.
# The peer runs on the system's OpenBLAS on all processors (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-spline-peers approx_spline_compare "${1:-}" approx
peer_at all
reps=${2:-5}
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time
import numpy as np
from scipy.interpolate import CubicSpline, make_interp_spline, make_smoothing_spline

work, n, method, reps = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x = load("train_%d_x.f64" % n)
y = load("train_%d_%s.f64" % (n, "noisy" if method == "smoothing" else "y"))
tx, ty = load("test_x.f64"), load("test_y.f64")
many = np.tile(tx, 10)

def fit():
    if method == "CubicSpline":
        return CubicSpline(x, y)
    if method == "make_interp_spline":
        return make_interp_spline(x, y, k=3)
    return make_smoothing_spline(x, y, lam=None)

times, evals = [], []
for _ in range(reps):
    start = time.perf_counter()
    s = fit()
    times.append(time.perf_counter() - start)
for _ in range(5):
    start = time.perf_counter()
    s(many)
    evals.append(time.perf_counter() - start)
e = s(tx) - ty
print(json.dumps({"n": n, "method": method, "seconds": sorted(times)[len(times) // 2],
                  "eval_seconds": sorted(evals)[len(evals) // 2], "max_error": float(np.abs(e).max()),
                  "rmse": float(np.sqrt((e ** 2).mean()))}))
PYEOF
"$bench" prepare "$work" 200 1000 10000
now() { date +%s%N; }
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Whole commands in turn: ours then the peer; prints the two medians and the median ratio.
pairs() {
  local mode=$1 method=$2 n=$3 a=() b=() r=() t0 t1 t2
  for ((i = 0; i < reps; ++i)); do
    t0=$(now); "$bench" fit "$work" "$n" "$mode" 0 1 >/dev/null; t1=$(now)
    "${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$n" "$method" 1 >/dev/null; t2=$(now)
    a+=("$(awk -v x=$((t1 - t0)) 'BEGIN {print x / 1e9}')")
    b+=("$(awk -v x=$((t2 - t1)) 'BEGIN {print x / 1e9}')")
    r+=("$(awk -v p=$((t2 - t1)) -v o=$((t1 - t0)) 'BEGIN {print p / o}')")
  done
  printf '%.3g | %.3g | %.2f' "$(median "${a[@]}")" "$(median "${b[@]}")" "$(median "${r[@]}")"
}
echo "(a) interpolation of exact values"
echo "| n | peer | ours build s (1 thread / all) | peer build s | ours eval 10^6 s (1 / all) | peer eval s |" \
     "ours max error | peer max error | whole commands: ours s / peer s / peer÷ours |"
echo "|---|---|---|---|---|---|---|---|---|"
for n in 200 1000 10000; do
  one=$("$bench" fit "$work" "$n" interp 1 "$reps")
  all=$("$bench" fit "$work" "$n" interp 0 "$reps")
  for m in CubicSpline make_interp_spline; do
    peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$n" "$m" "$reps")
    printf '| %s | %s | %.3g / %.3g | %.3g | %.3g / %.3g | %.3g | %.3g | %.3g | %s |\n' "$n" "$m" \
      "$(field "$one" seconds)" "$(field "$all" seconds)" "$(field "$peer" seconds)" \
      "$(field "$one" eval_seconds)" "$(field "$all" eval_seconds)" "$(field "$peer" eval_seconds)" \
      "$(field "$all" max_error)" "$(field "$peer" max_error)" "$(pairs interp "$m" "$n")"
  done
done
echo
echo "(b) smoothing of noisy values (sigma 0.05)"
echo "| n | ours build s (1 thread / all) | peer build s | peer÷ours (all) | ours test RMSE | peer test RMSE |" \
     "whole commands: ours s / peer s / peer÷ours |"
echo "|---|---|---|---|---|---|---|"
for n in 200 1000 10000; do
  one=$("$bench" fit "$work" "$n" smooth 1 "$reps")
  all=$("$bench" fit "$work" "$n" smooth 0 "$reps")
  peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$n" smoothing "$reps")
  printf '| %s | %.3g / %.3g | %.3g | %.2f | %.4g | %.4g | %s |\n' "$n" "$(field "$one" seconds)" \
    "$(field "$all" seconds)" "$(field "$peer" seconds)" \
    "$(awk -v p="$(field "$peer" seconds)" -v o="$(field "$all" seconds)" 'BEGIN {print p / o}')" \
    "$(field "$all" rmse)" "$(field "$peer" rmse)" "$(pairs smooth smoothing "$n")"
done
