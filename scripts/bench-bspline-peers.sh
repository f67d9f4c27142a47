#!/usr/bin/env bash
# The cubic B-spline factory beside SciPy's make_smoothing_spline(lam=None) on the noisy
# sample of the splines-with-tension benchmark: f(x) = sin(2 pi x) exp(-x) + 0.3 x on
# [0, 3], n = 200 and 1000 sorted Latin-hypercube points, Gaussian noise of standard
# deviation 0.05 (fixed seed), 10^5 uniform test points against the noise-free f.
#   scripts/bench-bspline-peers.sh [build-dir] [repetitions]
# Training seconds (ours on one thread and on all; medians over the repetitions in the
# process) and test RMSE, over all test points and over those inside the range of the
# training inputs (beyond the outermost training points both sides extrapolate; ours also
# with "/BSpline/ImprovedExtrapolation", whose extra knots lie farther out); the whole commands (ours on all threads, then the peer) are also
# timed in turn, repetitions times, with the ratio taken pair by pair.
# SciPy (python3-scipy) is installed for the benchmark only.
# The peer runs on the system's OpenBLAS on all processors (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
source scripts/bench-pairs.sh
scipy_bench_setup bench-bspline-peers approx_bspline_compare "${1:-}" approx scipy.interpolate
peer_at all
reps=${2:-5}
prepare="$bench_build/bench/approx/approx_spline_compare"
if [ ! -x "$prepare" ]; then
  [ -n "${1:-}" ] || bash scripts/build.sh release approx_spline_compare
fi
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time
import numpy as np
from scipy.interpolate import make_smoothing_spline

work, n, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x, y = load("train_%d_x.f64" % n), load("train_%d_noisy.f64" % n)
tx, ty = load("test_x.f64"), load("test_y.f64")
times = []
for _ in range(reps):
    start = time.perf_counter()
    s = make_smoothing_spline(x, y, lam=None)
    times.append(time.perf_counter() - start)
e = s(tx) - ty
inside = (tx >= x.min()) & (tx <= x.max())
print(json.dumps({"n": n, "seconds": sorted(times)[len(times) // 2], "rmse": float(np.sqrt((e ** 2).mean())),
                  "rmse_inside": float(np.sqrt((e[inside] ** 2).mean()))}))
PYEOF
"$prepare" prepare "$work" 200 1000
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
echo "| n | ours train s (1 thread / all) | peer s | peer÷ours (1 / all) | ours test RMSE: all / inside |" \
     "ours improved extrapolation: s / RMSE all / inside | peer test RMSE: all / inside |" \
     "whole commands: ours s / peer s / ours÷peer |"
echo "|---|---|---|---|---|---|---|---|"
for n in 200 1000; do
  one=$("$bench" fit "$work" "$n" 1 "$reps")
  all=$("$bench" fit "$work" "$n" 0 "$reps")
  improved=$("$bench" fit "$work" "$n" 0 "$reps" improved)
  peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$n" "$reps")
  read -r a b r < <(time_pairs "$reps" "'$bench' fit '$work' $n 0 1" "${peer_cmd[*]} '$py' '$work/peer.py' '$work' $n 1")
  printf '| %s | %.3g / %.3g | %.3g | %.2f / %.2f | %.4g / %.4g | %.3g / %.4g / %.4g | %.4g / %.4g | %s / %s / %s |\n' \
    "$n" "$(field "$one" seconds)" "$(field "$all" seconds)" "$(field "$peer" seconds)" \
    "$(awk -v p="$(field "$peer" seconds)" -v o="$(field "$one" seconds)" 'BEGIN {print p / o}')" \
    "$(awk -v p="$(field "$peer" seconds)" -v o="$(field "$all" seconds)" 'BEGIN {print p / o}')" \
    "$(field "$all" rmse)" "$(field "$all" rmse_inside)" "$(field "$improved" seconds)" \
    "$(field "$improved" rmse)" "$(field "$improved" rmse_inside)" "$(field "$peer" rmse)" \
    "$(field "$peer" rmse_inside)" "$a" "$b" "$r"
done
