#!/usr/bin/env bash
# Piecewise-linear approximation through QXApproxBuilderAPIBuild and QXApproxModelBatchCalc
# beside SciPy's LinearNDInterpolator (python3-scipy, Qhull's Delaunay triangulation
# underneath) on the same Latin-hypercube training points of the library's DoE and 10^5
# random test points inside the hull: Branin (d = 2) at n = 1000 and 10^4, the first four
# inputs of Hartmann-6 (the others 0.5) at n = 1000 and 5000.
#   scripts/bench-pla-peers.sh [build-dir] [repetitions]
# Per case: the build and the evaluation times inside each process (medians of the
# repetitions; ours on one thread and on all, the peer's evaluation on one thread, on the
# system's OpenBLAS: scripts/bench-scipy-setup.sh), the
# largest difference of the values where both give one, and the number of test points
# where the values differ by more than 1e-10 (the two triangulations split the points
# differently there) or only one side gives a value. Without a build directory it builds
# the release preset's program first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
build=${1:-}
reps=${2:-3}
scipy_bench_setup bench-pla-peers approx_pla_compare "$build" approx scipy python3-scipy
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time
import numpy as np
from scipy.interpolate import LinearNDInterpolator
from scipy.spatial import Delaunay

work, function, n, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
d = {"branin": 2, "hartmann4": 4}[function]
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x, y = load("%s_%d_x.f64" % (function, n)).reshape(-1, d), load("%s_%d_y.f64" % (function, n))
tx = load(function + "_test_x.f64").reshape(-1, d)
builds, evaluations = [], []
for _ in range(reps):
    start = time.perf_counter()
    interpolator = LinearNDInterpolator(Delaunay(x), y)
    builds.append(time.perf_counter() - start)
    start = time.perf_counter()
    values = interpolator(tx)
    evaluations.append(time.perf_counter() - start)
ours = load("%s_%d_ours.f64" % (function, n))
both = np.isfinite(values) & np.isfinite(ours)
diff = np.abs(values[both] - ours[both])
print(json.dumps({"build": sorted(builds)[len(builds) // 2], "evaluation": sorted(evaluations)[len(evaluations) // 2],
                  "maxdiff": float(diff.max()) if diff.size else 0.0,
                  "differing": int((diff > 1e-10).sum() + (np.isfinite(values) != np.isfinite(ours)).sum()),
                  "agreeing_maxdiff": float(diff[diff <= 1e-10].max()) if (diff <= 1e-10).any() else 0.0}))
PYEOF
echo "bench-pla-peers: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg), SciPy $("$py" -c 'import scipy; print(scipy.__version__)')" >&2
"$bench" prepare "$work"
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
echo "| function | n | build s: ours 1 thread | ours all | SciPy | evaluation s: ours 1 thread | ours all | SciPy |" \
     "SciPy / ours (1 thread) | SciPy / ours (all) | largest difference where the triangulations agree | points that differ |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for c in "branin 1000" "branin 10000" "hartmann4 1000" "hartmann4 5000"; do
  set -- $c
  one=$("$bench" fit "$work" "$1" "$2" 1 "$reps")
  all=$("$bench" fit "$work" "$1" "$2" 0 "$reps")
  peer_at 1
  peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$1" "$2" "$reps")
  printf '| %s | %s | %.3g | %.3g | %.3g | %.3g | %.3g | %.3g | %.2f | %.2f | %.2g | %s |\n' "$1" "$2" \
    "$(field "$one" build)" "$(field "$all" build)" "$(field "$peer" build)" \
    "$(field "$one" evaluation)" "$(field "$all" evaluation)" "$(field "$peer" evaluation)" \
    "$(awk -v p="$(field "$peer" evaluation)" -v o="$(field "$one" evaluation)" 'BEGIN {print p / o}')" \
    "$(awk -v p="$(field "$peer" evaluation)" -v o="$(field "$all" evaluation)" 'BEGIN {print p / o}')" \
    "$(field "$peer" agreeing_maxdiff)" "$(field "$peer" differing)"
done
