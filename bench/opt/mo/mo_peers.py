"""The peers of the two-objective benchmark on the problems of MOProblems.h (the same
functions, written again here): an epsilon-constraint sweep of SciPy's SLSQP and DEAP's
NSGA-II. Rows in mo_anvil's format:
  R  runner  method  problem  n  points  evaluations  gradient-evaluations  ms  status  0
  P  runner  method  problem  f1  f2

  mo_peers.py slsqp PROBLEM POINTS [repetitions]
      the two anchors (minimise f1, minimise f2, each from the start point), then POINTS
      solves of "minimise f2 subject to f1 <= eps" with eps evenly spaced between the
      anchors' f1, each from the start point; analytic gradients (method SLSQP-eps/POINTS).
      An evaluation is one point at which the values (or the gradients) were computed.
  mo_peers.py nsga2 PROBLEM GENERATIONS SEED...
      NSGA-II, population 40, simulated binary crossover (eta 20, probability 0.9),
      polynomial mutation (eta 20, probability 1/n per variable), the quarter circle's
      constraint by a penalty; the front the final population's non-dominated feasible
      members; one row per seed (method NSGA-II/gGENERATIONS/sSEED).
"""
import math
import os
import random
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import nsga2_deap  # noqa: E402

PROBLEMS = {"QUAD": ("QUAD", 2), "ZDT1-5": ("ZDT1", 5), "ZDT2-5": ("ZDT2", 5), "CIRCLE": ("CIRCLE", 2),
            "ZDT1-10": ("ZDT1", 10), "ZDT2-10": ("ZDT2", 10)}


class Problem:
    def __init__(self, name):
        self.name = name
        self.kind, self.n = PROBLEMS[name]
        self.nc = 1 if self.kind == "CIRCLE" else 0
        if self.kind == "QUAD":
            self.lo, self.hi, self.x0 = [-5.0] * 2, [5.0] * 2, [1.0, 3.0]
        elif self.kind == "CIRCLE":
            self.lo, self.hi, self.x0 = [0.0] * 2, [2.0] * 2, [1.0, 1.0]
        else:
            self.lo, self.hi, self.x0 = [0.0] * self.n, [1.0] * self.n, [0.5] * self.n
        self.values_count = self.gradients_count = 0
        self._vx = self._gx = None

    def _g(self, x):
        return 1 + 9 * sum(x[1:]) / (self.n - 1)

    def raw_values(self, x):
        if self.kind == "QUAD":
            return (x[0] ** 2 + x[1] ** 2, (x[0] - 2) ** 2 + x[1] ** 2), ()
        if self.kind == "CIRCLE":
            return (x[0], x[1]), (x[0] ** 2 + x[1] ** 2,)
        g = self._g(x)
        f2 = g * (1 - math.sqrt(max(x[0], 0.0) / g)) if self.kind == "ZDT1" else g * (1 - (x[0] / g) ** 2)
        return (x[0], f2), ()

    def values(self, x):
        """f, c at x; a new point counts one evaluation."""
        x = np.asarray(x, dtype=float)
        if self._vx is None or not np.array_equal(x, self._vx):
            self._vx, self._v = x.copy(), self.raw_values(x)
            self.values_count += 1
        return self._v

    def gradients(self, x):
        """The objective gradients (2 x n) and the constraint's; a new point counts one."""
        x = np.asarray(x, dtype=float)
        if self._gx is not None and np.array_equal(x, self._gx):
            return self._gr
        n = self.n
        df, dc = np.zeros((2, n)), np.zeros(n)
        if self.kind == "QUAD":
            df[0, :2] = 2 * x[0], 2 * x[1]
            df[1, :2] = 2 * (x[0] - 2), 2 * x[1]
        elif self.kind == "CIRCLE":
            df[0, 0] = df[1, 1] = 1
            dc[:2] = 2 * x[0], 2 * x[1]
        else:
            g, dg = self._g(x), 9.0 / (n - 1)
            df[0, 0] = 1
            if self.kind == "ZDT1":
                df[1, 0] = -0.5 * math.sqrt(g / max(x[0], 1e-16))
                df[1, 1:] = dg * (1 - 0.5 * math.sqrt(max(x[0], 0.0) / g))
            else:
                df[1, 0] = -2 * x[0] / g
                df[1, 1:] = dg * (1 + (x[0] / g) ** 2)
        self._gx, self._gr = x.copy(), (df, dc)
        self.gradients_count += 1
        return self._gr


def nondominated(points):
    out = []
    for i, p in enumerate(points):
        if not any(q[0] <= p[0] and q[1] <= p[1] and (q[0] < p[0] or q[1] < p[1]) for q in points):
            if p not in out:
                out.append(p)
    return out


def slsqp(name, points, reps):
    from scipy.optimize import minimize

    times, front, p = [], [], None
    for _ in range(reps):
        p = Problem(name)
        bounds = list(zip(p.lo, p.hi))
        circle = [{"type": "ineq", "fun": lambda x: p.values(x)[1][0] - 1, "jac": lambda x: p.gradients(x)[1]}] \
            if p.nc else []
        feasible = lambda x: not p.nc or p.raw_values(x)[1][0] >= 1 - 1e-6

        def solve(objective, start, extra=()):
            r = minimize(lambda x: p.values(x)[0][objective], start, jac=lambda x: p.gradients(x)[0][objective],
                         method="SLSQP", bounds=bounds, constraints=circle + list(extra),
                         options={"maxiter": 200, "ftol": 1e-10})
            return np.clip(r.x, p.lo, p.hi)

        t0 = time.perf_counter()
        a = solve(0, p.x0)
        b = solve(1, p.x0)
        lo, hi = p.values(a)[0][0], p.values(b)[0][0]
        x, front = a, []
        for k in range(points):
            eps = lo + (hi - lo) * k / max(1, points - 1)
            bound = {"type": "ineq", "fun": lambda x, e=eps: e - p.values(x)[0][0],
                     "jac": lambda x: -p.gradients(x)[0][0]}
            x = solve(1, p.x0, (bound,))
            if feasible(x):
                front.append(tuple(p.raw_values(x)[0]))
        times.append((time.perf_counter() - t0) * 1e3)
    front = nondominated(front)
    method = "SLSQP-eps/%d" % points
    print("R\tSciPy\t%s\t%s\t%d\t%d\t%d\t%d\t%.3f\t0\t0" % (method, name, p.n, len(front), p.values_count,
                                                           p.gradients_count, statistics.median(times)))
    for f in front:
        print("P\tSciPy\t%s\t%s\t%.17g\t%.17g" % (method, name, f[0], f[1]))


def nsga2(name, generations, seeds):
    from deap import tools

    individual = nsga2_deap.individual_type()
    for seed in seeds:
        p = Problem(name)
        random.seed(seed)
        n, mu = p.n, 40
        tb = nsga2_deap.toolbox(p.lo, p.hi, n)
        tb.register("individual", lambda: individual(random.uniform(l, h) for l, h in zip(p.lo, p.hi)))
        tb.register("population", tools.initRepeat, list, tb.individual)

        def evaluate(ind):
            p.values_count += 1
            f, c = p.raw_values(ind)
            # An infeasible member ranks behind every feasible one, by its violation.
            return (4.0 - c[0],) * 2 if p.nc and c[0] < 1 else f

        tb.register("evaluate", evaluate)
        t0 = time.perf_counter()
        pop = tb.population(n=mu)
        for ind in pop:
            ind.fitness.values = tb.evaluate(ind)
        pop = tools.selNSGA2(pop, mu)
        for _ in range(generations):
            offspring = nsga2_deap.offspring(tb, tools.selTournamentDCD(pop, len(pop)))
            for ind in offspring:
                if not ind.fitness.valid:
                    ind.fitness.values = tb.evaluate(ind)
            pop = tools.selNSGA2(pop + offspring, mu)
        ms = (time.perf_counter() - t0) * 1e3
        front = nondominated([tuple(p.raw_values(i)[0]) for i in pop
                              if not p.nc or p.raw_values(i)[1][0] >= 1 - 1e-6])
        method = "NSGA-II/g%d/s%d" % (generations, seed)
        print("R\tDEAP\t%s\t%s\t%d\t%d\t%d\t0\t%.3f\t0\t0" % (method, name, n, len(front), p.values_count, ms))
        for f in front:
            print("P\tDEAP\t%s\t%s\t%.17g\t%.17g" % (method, name, f[0], f[1]))


if __name__ == "__main__":
    if sys.argv[1] == "slsqp":
        slsqp(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    else:
        nsga2(sys.argv[2], int(sys.argv[3]), [int(s) for s in sys.argv[4:]] or [1])
