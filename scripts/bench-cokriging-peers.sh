#!/usr/bin/env bash
# Co-kriging (CoGPFactory) beside Gaussian processes of the fine sample alone (this
# library's, scikit-learn's GaussianProcessRegressor and OpenTURNS's KrigingAlgorithm) and
# beside a two-stage construction from two scikit-learn GPs (a GP of the coarse sample, then
# a GP of the fine residual y - rho mu_c, rho by least squares), on the Forrester pair and
# the Park pair (bench/gp/CoKrigingCompare.cpp says what they are): test RMSE on 10^4
# points and training wall time (median of the repetitions; ours on one thread and on all).
#   scripts/bench-cokriging-peers.sh [build-dir] [repetitions]
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) and OpenTURNS (python3-openturns) are installed here, for this
# benchmark only; they run on the system's OpenBLAS on all processors
# (scripts/bench-scipy-setup.sh).
#
# The peers' settings: inputs as they are (both pairs live in [0, 1]^d), outputs normalised
# by both. scikit-learn: ConstantKernel(1.0) * RBF(length_scale = ones(d), bounds
# 1e-3..1e3), normalize_y=True, n_restarts_optimizer=2, alpha=1e-10. OpenTURNS:
# ConstantBasisFactory(d) trend, SquaredExponential(ones(d)) covariance, its default
# optimizer of the likelihood.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
# shellcheck source=scripts/bench-scipy-setup.sh
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-cokriging-peers gp_cokriging_compare "$build" gp "sklearn, openturns" \
  "python3-sklearn python3-openturns"
"$bench" "$work" "$reps" > "$work/ours.jsonl"
peer_at all
"${peer_cmd[@]}" "$py" - "$work" "$reps" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
import openturns as ot
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel

warnings.filterwarnings("ignore")
ot.Log.Show(ot.Log.NONE)
work, reps = sys.argv[1], int(sys.argv[2])
dims = {"forrester": 1, "park": 4}
ours = {}
for line in open(os.path.join(work, "ours.jsonl")):
    r = json.loads(line)
    ours[(r["pair"], r["method"], r["threads"])] = r

def load(pair, part, d):
    return np.fromfile(os.path.join(work, "%s-%s" % (pair, part)), dtype=np.float64).reshape(-1, d)

def sklearn_gp(x, y):
    d = x.shape[1]
    kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(d), (1e-3, 1e3))
    gp = GaussianProcessRegressor(kernel=kernel, alpha=1e-10, normalize_y=True, n_restarts_optimizer=2,
                                  random_state=0)
    gp.fit(x, y)
    return lambda t: gp.predict(t)

def openturns_gp(x, y):
    d = x.shape[1]
    mean, std = y.mean(), y.std() or 1.0
    algo = ot.KrigingAlgorithm(ot.Sample(x), ot.Sample(((y - mean) / std).reshape(-1, 1)),
                               ot.SquaredExponential([1.0] * d, [1.0]), ot.ConstantBasisFactory(d).build())
    algo.run()
    meta = algo.getResult().getMetaModel()
    return lambda t: np.array(meta(ot.Sample(t))).ravel() * std + mean

def two_stage(lx, ly, hx, hy):
    coarse = sklearn_gp(lx, ly)
    c = coarse(hx)
    rho = float(c @ hy) / float(c @ c)
    residual = sklearn_gp(hx, hy - rho * c)
    return lambda t: rho * coarse(t) + residual(t)

def measure(fit):
    times, predict = [], None
    for _ in range(reps):
        t = time.perf_counter()
        predict = fit()
        times.append(time.perf_counter() - t)
    return sorted(times)[len(times) // 2], predict

print("Co-kriging beside fine-only GPs: training seconds (median of %d) and test RMSE on 10^4 points" % reps)
print("| pair | method | ours 1 thread s | ours all s | peer s | test RMSE | RMSE / ours co-kriging |")
print("|---|---|---|---|---|---|---|")
for pair, d in dims.items():
    lx, ly = load(pair, "low-x", d), load(pair, "low-y", 1).ravel()
    hx, hy = load(pair, "high-x", d), load(pair, "high-y", 1).ravel()
    tx, ty = load(pair, "test-x", d), load(pair, "test-y", 1).ravel()
    rmse = lambda p: float(np.sqrt(((p(tx) - ty) ** 2).mean()))
    reference = ours[(pair, "cokriging", "all")]["rmse"]
    for method, label in (("cokriging", "co-kriging (ours)"), ("fine-only", "fine-only GP (ours)")):
        one, all_ = ours[(pair, method, "one")], ours[(pair, method, "all")]
        print("| %s | %s | %.3g | %.3g | | %.4g | %.2f |" % (pair, label, one["seconds"], all_["seconds"],
                                                            all_["rmse"], all_["rmse"] / reference))
    for label, fit in (("fine-only GP (scikit-learn)", lambda: sklearn_gp(hx, hy)),
                       ("fine-only GP (OpenTURNS)", lambda: openturns_gp(hx, hy)),
                       ("two-stage GPs (scikit-learn)", lambda: two_stage(lx, ly, hx, hy))):
        seconds, predict = measure(fit)
        e = rmse(predict)
        print("| %s | %s | | | %.3g | %.4g | %.2f |" % (pair, label, seconds, e, e / reference))
    sys.stdout.flush()
PYEOF
