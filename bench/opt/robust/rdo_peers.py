"""The peers of the robust design benchmark: a sample-average approximation (SAA) over a fixed
sample of the random variable, drawn with the run's seed, sized so that its own statistical
error stays within the tolerance (standard error at most half of it), solved by SciPy's SLSQP
(finite-difference gradients, its defaults) or, for the unconstrained problems, by OpenTURNS'
EfficientGlobalOptimization over a kriging model of the SAA objective (Matern 5/2, constant
trend, a Latin hypercube of 5 d initial designs, then EGO for the given number of SAA values).
Every SAA value costs one user evaluation per realisation of the sample.
  MEAN:   min mean((x0 - xi_k)^2) + x1^2, N = 144 (x0* = sample mean, its error 0.3 / sqrt N);
  CHANCE: min x with mean(sigmoid((x + xi_k - 1) / 0.01)) >= 0.9, N = 1200 (the 0.1-quantile's
          error sqrt(0.09 / N) / phi(1.28)); SLSQP only;
  FRONT:  weighted sums w f1 + (1 - w) f2 for w = 0.1, 0.3, 0.5, 0.7, 0.9, N = 144.
Success as for ours (rdo_anvil.c). One row per run:
  runner  method  problem  limit  seed  success  user-evaluations  error  ms  status
    python3 rdo_peers.py METHOD PROBLEM SEED      (METHOD: SLSQP or EGO)"""
import math
import sys
import time

import numpy as np

SIZES = {"MEAN": 144, "CHANCE": 1200, "FRONT": 144}


class SAA:
    """The sample-average responses, counting one user evaluation per realisation."""

    def __init__(self, problem, seed):
        rng = np.random.default_rng(seed)
        self.problem = problem
        self.xi = rng.normal(0.0, 1.0, SIZES[problem]) if problem == "CHANCE" else rng.normal(1.0, 0.3, SIZES[problem])
        self.users = 0

    def mean_objective(self, x):
        self.users += self.xi.size
        return float(np.mean((x[0] - self.xi) ** 2) + x[1] ** 2)

    def chance(self, x):
        self.users += self.xi.size
        z = np.clip((x[0] + self.xi - 1.0) / 0.01, -500, 500)
        return float(np.mean(1.0 / (1.0 + np.exp(-z)))) - 0.9


def slsqp(saa, problem):
    from scipy import optimize
    if problem == "MEAN":
        r = optimize.minimize(saa.mean_objective, [0.0, 1.0], method="SLSQP", bounds=[(-3, 3)] * 2)
        return [r.x], [r.fun], int(r.status)
    if problem == "CHANCE":
        r = optimize.minimize(lambda x: float(x[0]), [5.0], method="SLSQP", bounds=[(0, 10)],
                              constraints=[{"type": "ineq", "fun": saa.chance}])
        return [r.x], [r.fun], int(r.status)
    xs, fs, status = [], [], 0
    for w in (0.1, 0.3, 0.5, 0.7, 0.9):
        def weighted(x, w=w):
            return w * saa.mean_objective(x) + (1 - w) * (x[1] ** 2 + (x[0] - 2) ** 2)
        r = optimize.minimize(weighted, [0.0, 1.0], method="SLSQP", bounds=[(-3, 3)] * 2)
        xs.append(r.x)
        fs.append(saa.mean_objective(r.x))
        status = max(status, int(r.status))
    return xs, fs, status


def ego(saa, problem, seed, values=30):
    import openturns as ot
    ot.Log.Show(ot.Log.NONE)
    ot.RandomGenerator.SetSeed(seed)
    lo, width = np.array([-3.0, -3.0]), np.array([6.0, 6.0])

    def solve(f):
        model = ot.PythonFunction(2, 1, lambda u: [f(lo + width * np.asarray(u))])
        opt = ot.OptimizationProblem(model)
        opt.setBounds(ot.Interval([0.0] * 2, [1.0] * 2))
        design = ot.LHSExperiment(ot.ComposedDistribution([ot.Uniform(0.0, 1.0)] * 2), 10).generate()
        kriging = ot.KrigingAlgorithm(design, model(design), ot.MaternModel([0.5] * 2, [1.0], 2.5),
                                      ot.ConstantBasisFactory(2).build())
        kriging.run()
        e = ot.EfficientGlobalOptimization(opt, kriging.getResult())
        e.setOptimizationAlgorithm(ot.TNC())
        e.setMaximumEvaluationNumber(values - 10)
        e.run()
        return lo + width * np.asarray(e.getResult().getOptimalPoint())

    if problem == "MEAN":
        x = solve(saa.mean_objective)
        return [x], [saa.mean_objective(x)], 0
    xs, fs = [], []
    for w in (0.1, 0.3, 0.5, 0.7, 0.9):
        x = solve(lambda x, w=w: w * saa.mean_objective(x) + (1 - w) * (x[1] ** 2 + (x[0] - 2) ** 2))
        xs.append(x)
        fs.append(saa.mean_objective(x))
    return xs, fs, 0


def main():
    method, problem, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    saa = SAA(problem, seed)
    t = time.perf_counter()
    try:
        xs, fs, status = slsqp(saa, problem) if method == "SLSQP" else ego(saa, problem, seed)
    except Exception as e:  # noqa: BLE001 - a failed peer run is a row with status 5
        print("peer\t%s\t%s\t-\t%d\t0\t%d\tnan\t%.1f\t5" % (method, problem, seed, saa.users,
                                                           (time.perf_counter() - t) * 1e3))
        print(e, file=sys.stderr)
        return
    ms = (time.perf_counter() - t) * 1e3
    users = saa.users
    if problem == "FRONT":
        error = max(math.hypot(max(1 - x[0], x[0] - 2, 0.0), x[1]) for x in xs)
        success = error <= 0.05
    elif problem == "MEAN":
        x, f = xs[0], fs[0]
        error = math.hypot(x[0] - 1, x[1])
        success = abs(x[0] - 1) <= 0.05 and abs(x[1]) <= 0.05 and abs(f - 0.09) <= 0.02
    else:
        error = abs(xs[0][0] - 2.2815516)
        success = error <= 0.1
    print("peer\t%s\t%s\t-\t%d\t%d\t%d\t%.6g\t%.1f\t%d" % (method, problem, seed, int(success), users, error, ms,
                                                          status))


if __name__ == "__main__":
    main()
