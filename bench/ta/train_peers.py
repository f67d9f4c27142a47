"""OpenTURNS peers of the tensor training benchmark (scripts/bench-ta-peers.sh).

    train_peers.py <folder> <case> <method> <coefficients> <repetitions>

method "chaos": FunctionalChaosAlgorithm over the tensorised Legendre basis (total-degree
enumeration) fitted by least squares, of the degree whose basis size is nearest to the
given coefficient count without exceeding min(points / 2, 2000) terms (least squares needs
fewer terms than points; the cap keeps the design matrix in memory). method "tensor":
TensorApproximationAlgorithm over Legendre functions, 12 per input, rank 4. Prints one
JSON line: the median training seconds and the test RMSE on the case's test points.
"""
import json
import math
import os
import sys
import time

import numpy as np
import openturns as ot

folder, case, method, coefficients, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
base = case[:-6] if case.endswith("_holes") else case
d = {"branin": 2, "ishigami": 3, "smooth4": 4}[base]
bounds = {"branin": [(-5, 10), (0, 15)], "ishigami": [(-math.pi, math.pi)] * 3, "smooth4": [(0, 1)] * 4}[base]
load = lambda name: np.fromfile(os.path.join(folder, name), dtype=np.float64)
x, y = load(case + "_x.f64").reshape(-1, d), load(case + "_y.f64").reshape(-1, 1)
tx, ty = load(case + "_test_x.f64").reshape(-1, d), load(case + "_test_y.f64")
ot.Log.Show(ot.Log.NONE)
distribution = ot.ComposedDistribution([ot.Uniform(a, b) for a, b in bounds])


def chaos():
    limit = min(len(y) // 2, 2000)
    target = min(coefficients, limit)
    degree, best = 1, None
    for p in range(1, 200):
        size = math.comb(p + d, d)
        if size > limit:
            break
        if best is None or abs(size - target) < abs(best - target):
            degree, best = p, size
    basis = ot.OrthogonalProductPolynomialFactory([ot.LegendreFactory()] * d)
    adaptive = ot.FixedStrategy(basis, best)
    projection = ot.LeastSquaresStrategy()
    algo = ot.FunctionalChaosAlgorithm(ot.Sample(x), ot.Sample(y), distribution, adaptive, projection)
    algo.run()
    return algo.getResult().getMetaModel(), best


def tensor():
    factory = ot.OrthogonalProductFunctionFactory(
        [ot.OrthogonalUniVariatePolynomialFunctionFactory(ot.LegendreFactory())] * d)
    algo = ot.TensorApproximationAlgorithm(ot.Sample(x), ot.Sample(y), distribution, factory, [12] * d, 4)
    algo.run()
    return algo.getResult().getMetaModel(), 12 ** d


times = []
for _ in range(reps):
    start = time.perf_counter()
    model, terms = chaos() if method == "chaos" else tensor()
    times.append(time.perf_counter() - start)
predicted = np.array(model(ot.Sample(tx))).ravel()
rmse = float(np.sqrt(((predicted - ty) ** 2).mean()))
print(json.dumps({"case": case, "method": method, "terms": terms, "seconds": sorted(times)[len(times) // 2],
                  "rmse": rmse}))
