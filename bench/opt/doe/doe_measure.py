"""Measures of designs of a polytope: the number of points, how many are feasible (bounds and
constraints within 1e-12), the smallest pairwise distance and the centered L2 discrepancy of
the box-normalised points.
    doe_measure.py triangle|box5|simplex10 file ...   (one line per file)"""
import os
import sys

import numpy as np
from scipy.spatial.distance import pdist
from scipy.stats import qmc

from polytopes import feasible, polytope


def measure(name, path):
    lower, upper, a, b = polytope(name)
    if os.path.getsize(path) == 0:
        return 0, 0, float("nan"), float("nan")
    points = np.loadtxt(path, ndmin=2)
    inside = np.all((points >= lower - 1e-12) & (points <= upper + 1e-12), axis=1) & feasible(points, a, b)
    unit = np.clip((points - lower) / (upper - lower), 0, 1)
    smallest = pdist(points).min() if len(points) > 1 else float("nan")
    return len(points), int(inside.sum()), smallest, qmc.discrepancy(unit, method="CD")


def main():
    name = sys.argv[1]
    for path in sys.argv[2:]:
        count, inside, smallest, cd = measure(name, path)
        print(f"{count} {inside} {smallest:.6g} {cd:.6g}")


if __name__ == "__main__":
    main()
