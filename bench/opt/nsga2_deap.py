"""What the two-objective peers share of DEAP's NSGA-II: the individual type (two objectives
minimised), a toolbox with simulated binary crossover and polynomial mutation (eta 20, the
mutation probability 1/n per variable) over the bounds, and the variation of a generation
(each pair of clones crossed with probability 0.9, then both mutated, their fitness
dropped). The callers choose the parents, the evaluations and the survivors."""
import random


def individual_type():
    from deap import base, creator

    if not hasattr(creator, "FitnessMin2"):
        creator.create("FitnessMin2", base.Fitness, weights=(-1.0, -1.0))
        creator.create("Individual2", list, fitness=creator.FitnessMin2)
    return creator.Individual2


def toolbox(low, up, n):
    from deap import base, tools

    tb = base.Toolbox()
    tb.register("mate", tools.cxSimulatedBinaryBounded, low=low, up=up, eta=20.0)
    tb.register("mutate", tools.mutPolynomialBounded, low=low, up=up, eta=20.0, indpb=1.0 / n)
    return tb


def offspring(tb, parents):
    """Clones of the parents, varied pair by pair (an odd last one is left as it is)."""
    children = [tb.clone(i) for i in parents]
    for a, b in zip(children[::2], children[1::2]):
        if random.random() <= 0.9:
            tb.mate(a, b)
        tb.mutate(a)
        tb.mutate(b)
        del a.fitness.values, b.fitness.values
    return children
