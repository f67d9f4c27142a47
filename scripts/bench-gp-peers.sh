#!/usr/bin/env bash
# GP training through QXApproxBuilderAPIBuild beside scikit-learn's
# GaussianProcessRegressor and OpenTURNS's KrigingAlgorithm, on the same Latin-hypercube
# training points (the library's DoE) and the same 10^4 random test points: Branin
# (d = 2), Hartmann-6 (d = 6) and Borehole (d = 8) at n = 50, 100, 200, 500, 1000.
# Training wall time is the median of the repetitions (ours on one thread and on all),
# with test RMSE and Q^2.
#   scripts/bench-gp-peers.sh [build-dir] [repetitions] [sizes...]
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) and OpenTURNS (python3-openturns) are installed here, for this
# benchmark only.
#
# The peers' settings: inputs scaled to [0, 1] (the same map for training and test
# points) and outputs normalised by both. scikit-learn: kernel
# ConstantKernel(1.0) * RBF(length_scale = ones(d), bounds 1e-3..1e3), normalize_y=True,
# n_restarts_optimizer=2, alpha=1e-10. OpenTURNS: ConstantBasisFactory(d) trend,
# SquaredExponential(ones(d)) covariance, its default optimizer of the likelihood.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
shift $(( $# > 2 ? 2 : $# )) || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(50 100 200 500 1000)
if [ -z "$build" ]; then
  bash scripts/build.sh release approx_gp_compare
  build=build/release
fi
bench="$build/bench/approx/approx_gp_compare"
if [ ! -x "$bench" ]; then
  echo "bench-gp-peers: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
  exit 1
fi
py=/usr/bin/python3
if ! "$py" -c "import sklearn, openturns" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-sklearn python3-openturns >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "bench-gp-peers: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bench" "$work" "$reps" "${sizes[@]}" > "$work/ours.jsonl"
"$py" - "$work" "$reps" "${sizes[@]}" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
import openturns as ot
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel

warnings.filterwarnings("ignore")
ot.Log.Show(ot.Log.NONE)
work, reps, sizes = sys.argv[1], int(sys.argv[2]), [int(s) for s in sys.argv[3:]]
dims = {"branin": 2, "hartmann6": 6, "borehole": 8}
ours = {}
for line in open(os.path.join(work, "ours.jsonl")):
    r = json.loads(line)
    ours[(r["function"], r["n"], r["threads"])] = r

def load(name, d):
    return np.fromfile(os.path.join(work, name), dtype=np.float64).reshape(-1, d)

def sklearn_fit(x, y):
    d = x.shape[1]
    kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(d), (1e-3, 1e3))
    gp = GaussianProcessRegressor(kernel=kernel, alpha=1e-10, normalize_y=True, n_restarts_optimizer=2,
                                  random_state=0)
    gp.fit(x, y)
    return lambda t: gp.predict(t)

def openturns_fit(x, y):
    d = x.shape[1]
    mean, std = y.mean(), y.std() or 1.0
    algo = ot.KrigingAlgorithm(ot.Sample(x), ot.Sample(((y - mean) / std).reshape(-1, 1)),
                               ot.SquaredExponential([1.0] * d, [1.0]), ot.ConstantBasisFactory(d).build())
    algo.run()
    meta = algo.getResult().getMetaModel()
    return lambda t: np.array(meta(ot.Sample(t))).ravel() * std + mean

def measure(fit, x, y, tx, ty):
    times, predict = [], None
    for _ in range(reps):
        t = time.perf_counter()
        predict = fit(x, y)
        times.append(time.perf_counter() - t)
    p = predict(tx)
    sse = float(((p - ty) ** 2).sum())
    return sorted(times)[len(times) // 2], (sse / len(ty)) ** 0.5, 1 - sse / float(((ty - ty.mean()) ** 2).sum())

print("GP training, seconds (median of %d), test RMSE and Q^2 on 10^4 points" % reps)
print("| function | n | ours 1 thread s | ours all s | ours RMSE | ours Q2 | sklearn s | sklearn RMSE | sklearn Q2 |"
      " OpenTURNS s | OpenTURNS RMSE | OpenTURNS Q2 | sklearn s / ours all s |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
for f, d in dims.items():
    tx, ty = load(f + "_test_x.f64", d), load(f + "_test_y.f64", 1).ravel()
    for n in sizes:
        x, y = load("%s_%d_x.f64" % (f, n), d), load("%s_%d_y.f64" % (f, n), 1).ravel()
        lo, hi = x.min(axis=0), x.max(axis=0)
        scale = lambda a: (a - lo) / np.where(hi > lo, hi - lo, 1.0)
        sk = measure(sklearn_fit, scale(x), y, scale(tx), ty)
        otr = measure(openturns_fit, scale(x), y, scale(tx), ty)
        one, all_ = ours[(f, n, "one")], ours[(f, n, "all")]
        print("| %s | %d | %.3g | %.3g | %.4g | %.5f | %.3g | %.4g | %.5f | %.3g | %.4g | %.5f | %.1f |" % (
            f, n, one["seconds"], all_["seconds"], all_["rmse"], all_["q2"], sk[0], sk[1], sk[2], otr[0], otr[1],
            otr[2], sk[0] / all_["seconds"]))
        sys.stdout.flush()
PYEOF
