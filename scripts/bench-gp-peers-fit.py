#!/usr/bin/env python3
"""One GP training of a peer library on a sample that approx_gp_compare (or gp_tgp_compare)
prepared, timed
inside the process: the peer's fit only, not the start-up. Prints one JSON line: peer,
function, n, threads, seconds, rmse, q2.
  bench-gp-peers-fit.py <folder> <sklearn|openturns> <function> <n> <threads> [count]
With "count" scikit-learn's line also holds the likelihood evaluations of each start of
its optimizer (the objective is counted, the search itself is unchanged).
The thread count reaches the peers through the environment that the caller sets
(OPENBLAS_NUM_THREADS, OMP_NUM_THREADS, and OpenBLAS loaded by path) and, for OpenTURNS,
its TBB thread count set here.

The peers' settings: inputs scaled to [0, 1] (the same map for training and test points)
and outputs normalised by both. scikit-learn: kernel ConstantKernel(1.0) *
RBF(length_scale = ones(d), bounds 1e-3..1e3), normalize_y=True, n_restarts_optimizer=2,
alpha=1e-10. OpenTURNS: ConstantBasisFactory(d) trend, SquaredExponential(ones(d))
covariance, its default optimizer of the likelihood."""
import json
import os
import sys
import time
import warnings

import numpy as np

warnings.filterwarnings("ignore")
folder, peer, function, n, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
count = len(sys.argv) > 6 and sys.argv[6] == "count"
evaluations = []
d = {"branin": 2, "hartmann3": 3, "hartmann6": 6, "borehole": 8}[function]


def load(name, columns):
    return np.fromfile(os.path.join(folder, name), dtype=np.float64).reshape(-1, columns)


x, y = load("%s_%d_x.f64" % (function, n), d), load("%s_%d_y.f64" % (function, n), 1).ravel()
tx, ty = load(function + "_test_x.f64", d), load(function + "_test_y.f64", 1).ravel()
lo, hi = x.min(axis=0), x.max(axis=0)
scale = lambda a: (a - lo) / np.where(hi > lo, hi - lo, 1.0)
x, tx = scale(x), scale(tx)

if peer == "sklearn":
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF, ConstantKernel

    class CountingRegressor(GaussianProcessRegressor):
        def _constrained_optimization(self, obj_func, initial_theta, bounds):
            evaluations.append(0)

            def counted(theta, *args, **kwargs):
                evaluations[-1] += 1
                return obj_func(theta, *args, **kwargs)

            return super()._constrained_optimization(counted, initial_theta, bounds)

    def fit():
        kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(d), (1e-3, 1e3))
        gp = (CountingRegressor if count else GaussianProcessRegressor)(
            kernel=kernel, alpha=1e-10, normalize_y=True, n_restarts_optimizer=2, random_state=0)
        gp.fit(x, y)
        return gp.predict
elif peer == "openturns":
    import openturns as ot

    ot.Log.Show(ot.Log.NONE)
    ot.TBB.SetThreadsNumber(threads)

    def fit():
        mean, std = y.mean(), y.std() or 1.0
        algo = ot.KrigingAlgorithm(ot.Sample(x), ot.Sample(((y - mean) / std).reshape(-1, 1)),
                                   ot.SquaredExponential([1.0] * d, [1.0]), ot.ConstantBasisFactory(d).build())
        algo.run()
        meta = algo.getResult().getMetaModel()
        return lambda t: np.array(meta(ot.Sample(t))).ravel() * std + mean
else:
    sys.exit("unknown peer " + peer)

start = time.perf_counter()
predict = fit()
seconds = time.perf_counter() - start
p = predict(tx)
sse = float(((p - ty) ** 2).sum())
line = {"peer": peer, "function": function, "n": n, "threads": threads, "seconds": seconds,
        "rmse": (sse / len(ty)) ** 0.5, "q2": 1 - sse / float(((ty - ty.mean()) ** 2).sum())}
if count:
    line["evaluations"] = evaluations
print(json.dumps(line))
