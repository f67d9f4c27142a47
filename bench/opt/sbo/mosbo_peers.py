"""The peers of the expensive two-objective benchmark, on the formulas of mosbo_anvil.c and
capped at the same evaluation budget: NSGA-II of DEAP (population 12 for budgets below 100,
else 20; simulated binary crossover and polynomial mutation with eta 20, crossover
probability 0.9, mutation probability 1/n per variable; generations until the budget is
spent, the last one cut to it) and a weighted-sum sweep of OpenTURNS' EfficientGlobalOptimization
(five weights w = 0, 0.25, ..., 1 of w f1 + (1 - w) f2, each run with its share of the
budget: a Latin hypercube of max(2, min(2 n + 1, share - 1)) designs, a Matern 5/2 kriging with
a constant trend, then EGO with TNC as in sbo_peers.py until its share is spent). One line per
run in the columns of mosbo_anvil:
  runner  method  problem  n  budget  seed  values  ms  status  objectives
    python3 mosbo_peers.py METHOD PROBLEM N BUDGET [FIRST-SEED [LAST-SEED]]
Methods: NSGA2, EGO_WS."""
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import nsga2_deap  # noqa: E402


def objectives(problem, x):
    if problem == "PARABOLAS":
        return (x[0] - 0.2) ** 2, (x[0] - 0.8) ** 2
    n = len(x)
    g = 1 + 9 * sum(x[1:]) / (n - 1)
    f1 = x[0]
    if problem == "ZDT1":
        return f1, g * (1 - math.sqrt(max(f1, 0.0) / g))
    return f1, g * (1 - (f1 / g) ** 2)


class Counter:
    def __init__(self, problem, n, budget):
        self.problem, self.n, self.budget, self.f = problem, n, budget, []

    def __call__(self, x):
        x = [min(1.0, max(0.0, float(v))) for v in x]
        f = objectives(self.problem, x)
        if len(self.f) < self.budget:
            self.f.append(f)
        return f


def run_nsga2(c, seed):
    from deap import tools
    random.seed(seed)
    individual = nsga2_deap.individual_type()
    n, mu = c.n, 12 if c.budget < 100 else 20
    tb = nsga2_deap.toolbox(0.0, 1.0, n)
    tb.register("individual", tools.initRepeat, individual, random.random, n)
    pop = [tb.individual() for _ in range(min(mu, c.budget))]
    for ind in pop:
        ind.fitness.values = c(ind)
    pop = tools.selNSGA2(pop, len(pop))
    spent = len(pop)
    while spent < c.budget:
        parents = tools.selTournamentDCD(pop, len(pop) - len(pop) % 4) if len(pop) % 4 == 0 \
            else [random.choice(pop) for _ in pop]
        offspring = nsga2_deap.offspring(tb, parents)
        offspring = offspring[:c.budget - spent]
        for ind in offspring:
            ind.fitness.values = c(ind)
        spent += len(offspring)
        pop = tools.selNSGA2(pop + offspring, len(pop))
    return 1


def weighted(w, f):
    return w * f[0] + (1 - w) * f[1]


def run_ego_ws(c, seed):
    import openturns as ot
    ot.Log.Show(ot.Log.NONE)
    ot.RandomGenerator.SetSeed(seed)
    n, weights = c.n, [0.0, 0.25, 0.5, 0.75, 1.0]
    shares = [c.budget // len(weights) + (1 if i < c.budget % len(weights) else 0) for i in range(len(weights))]
    for w, share in zip(weights, shares):
        if share < 1:
            continue
        model = ot.PythonFunction(n, 1, lambda u, w=w: [weighted(w, c(u))])
        start = max(2, min(2 * n + 1, share - 1)) if share > 2 else share
        design = ot.LHSExperiment(ot.ComposedDistribution([ot.Uniform(0.0, 1.0)] * n), start).generate()
        values = model(design)
        if share <= start:
            continue
        kriging = ot.KrigingAlgorithm(design, values, ot.MaternModel([0.5] * n, [1.0], 2.5),
                                      ot.ConstantBasisFactory(n).build())
        kriging.run()
        problem = ot.OptimizationProblem(model)
        problem.setBounds(ot.Interval([0.0] * n, [1.0] * n))
        ego = ot.EfficientGlobalOptimization(problem, kriging.getResult())
        ego.setOptimizationAlgorithm(ot.TNC())
        for stop in (ego.setMaximumAbsoluteError, ego.setMaximumRelativeError, ego.setMaximumResidualError,
                     ego.setMaximumConstraintError):
            stop(0.0)
        ego.setMaximumEvaluationNumber(share - start)
        try:
            ego.run()
        except Exception:  # a failed fit ends this weight's run; its values are kept
            pass
    return 1


def main():
    method, problem, n, budget = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    first = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    last = int(sys.argv[6]) if len(sys.argv) > 6 else first
    for seed in range(first, last + 1):
        c = Counter(problem, n, budget)
        t = time.perf_counter()
        status = (run_nsga2 if method == "NSGA2" else run_ego_ws)(c, seed)
        ms = (time.perf_counter() - t) * 1e3
        print("\t".join(["peer", method, problem, str(n), str(budget), str(seed), str(len(c.f)), "%.3f" % ms,
                         str(status), ";".join("%.10g,%.10g" % f for f in c.f)]), flush=True)


if __name__ == "__main__":
    main()
