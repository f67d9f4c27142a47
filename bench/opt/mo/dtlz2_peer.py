"""The peer of the three-objective benchmark and its figures: DTLZ2 (the function of
dtlz2_anvil.c, written again here) under DEAP's NSGA-II, and the figures of any runner's rows
in dtlz2_anvil's format.

  dtlz2_peer.py nsga2 N GENERATIONS SEED
      NSGA-II, population 100, the variation of nsga2_deap.py (simulated binary crossover,
      eta 20, probability 0.9; polynomial mutation, eta 20, probability 1/n per variable);
      the front the final population's non-dominated members. Rows as dtlz2_anvil's
      (method NSGA-II/gGENERATIONS/sSEED, status 0).
  dtlz2_peer.py figures FILE...
      per R row: designs, values, ms, status, the generational distance (the mean of
      | ||f|| - 1 | over the delivered front, 0 on the sphere) and the inverted generational
      distance (the mean distance from 1326 points spread over the octant, a grid in the two
      angles, to the nearest delivered design), as a Markdown table.
"""
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import nsga2_deap  # noqa: E402


def dtlz2(x):
    g = sum((v - 0.5) ** 2 for v in x[2:])
    a, b = x[0] * math.pi / 2, x[1] * math.pi / 2
    return ((1 + g) * math.cos(a) * math.cos(b), (1 + g) * math.cos(a) * math.sin(b), (1 + g) * math.sin(a))


def nondominated(points):
    out = []
    for p in points:
        if not any(all(q[k] <= p[k] for k in range(3)) and q != p for q in points) and p not in out:
            out.append(p)
    return out


def nsga2(n, generations, seed):
    from deap import base, creator, tools

    if not hasattr(creator, "FitnessMin3"):
        creator.create("FitnessMin3", base.Fitness, weights=(-1.0, -1.0, -1.0))
        creator.create("Individual3", list, fitness=creator.FitnessMin3)
    random.seed(seed)
    lo, hi, mu, count = [0.0] * n, [1.0] * n, 100, [0]
    tb = nsga2_deap.toolbox(lo, hi, n)
    tb.register("individual", lambda: creator.Individual3(random.uniform(0, 1) for _ in range(n)))
    tb.register("population", tools.initRepeat, list, tb.individual)

    def evaluate(ind):
        count[0] += 1
        return dtlz2(ind)

    t0 = time.perf_counter()
    pop = tb.population(n=mu)
    for ind in pop:
        ind.fitness.values = evaluate(ind)
    pop = tools.selNSGA2(pop, mu)
    for _ in range(generations):
        offspring = nsga2_deap.offspring(tb, tools.selTournamentDCD(pop, len(pop)))
        for ind in offspring:
            if not ind.fitness.valid:
                ind.fitness.values = evaluate(ind)
        pop = tools.selNSGA2(pop + offspring, mu)
    ms = (time.perf_counter() - t0) * 1e3
    front = nondominated([dtlz2(i) for i in pop])
    method = "NSGA-II/g%d/s%d" % (generations, seed)
    print("R\tDEAP\t%s\tDTLZ2-%d\t%d\t%d\t%d\t%.1f\t0" % (method, n, n, len(front), count[0], ms))
    for f in front:
        print("P\tDEAP\t%s\tDTLZ2-%d\t%.17g\t%.17g\t%.17g" % (method, n, f[0], f[1], f[2]))


def reference(steps=50):
    points = []
    for i in range(steps + 1):
        a = i * math.pi / 2 / steps
        for j in range(steps + 1 - i):
            b = j * math.pi / 2 / max(1, steps - i) if steps > i else 0.0
            points.append((math.cos(a) * math.cos(b), math.cos(a) * math.sin(b), math.sin(a)))
    return points


def figures(files):
    runs, fronts = [], {}
    for name in files:
        for line in open(name):
            c = line.rstrip("\n").split("\t")
            if c[0] == "R":
                runs.append(c)
            elif c[0] == "P":
                fronts.setdefault((c[1], c[2], c[3]), []).append(tuple(float(v) for v in c[4:7]))
    ref = reference()
    print("| runner | method | problem | designs | values | ms | status | GD | IGD |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in runs:
        front = fronts.get((r[1], r[2], r[3]), [])
        gd = sum(abs(math.sqrt(sum(v * v for v in f)) - 1) for f in front) / max(1, len(front))
        igd = sum(min(math.dist(p, f) for f in front) for p in ref) / len(ref) if front else float("nan")
        print("| %s | %s | %s | %s | %s | %s | %s | %.2e | %.4f |" % (r[1], r[2], r[3], r[5], r[6], r[7], r[8], gd, igd))


if __name__ == "__main__":
    if sys.argv[1] == "nsga2":
        nsga2(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        figures(sys.argv[2:])
