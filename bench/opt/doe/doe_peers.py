"""A peer's design of a polytope: SciPy's Latin hypercube or scrambled Sobol' points of the
unit box, filtered to the polytope until count points are kept (the first ones in drawing
order), at most 2^22 draws; written one per line.
    doe_peers.py triangle|box5|simplex10 count lhs|sobol seed"""
import sys

import numpy as np
from scipy.stats import qmc

from polytopes import feasible, polytope

LIMIT = 1 << 22


def design(name, count, method, seed):
    lower, upper, a, b = polytope(name)
    d = len(lower)
    kept = np.empty((0, d))
    draws = 1 << max(4, int(np.ceil(np.log2(count))))
    while True:
        if method == "sobol":
            points = qmc.Sobol(d, scramble=True, seed=seed).random_base2(int(np.log2(draws)))
        else:
            points = qmc.LatinHypercube(d, seed=seed).random(draws)
        points = lower + points * (upper - lower)
        kept = points[feasible(points, a, b)]
        if len(kept) >= count or draws >= LIMIT:
            return kept[:count]
        share = max(len(kept), 1) / draws
        draws = min(LIMIT, 1 << int(np.ceil(np.log2(1.2 * count / share))))


def main():
    name, count, method, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    np.savetxt(sys.stdout, design(name, count, method, seed), fmt="%.17g")


if __name__ == "__main__":
    main()
