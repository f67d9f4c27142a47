#!/usr/bin/env python3
"""The peer of polytope_draw: SciPy's Latin hypercube drawn in the box, keeping the points
that satisfy the linear inequality rows, until N points are kept; prints points per second
in polytope_draw's format. box10eq holds an equality row, which a draw in the box meets
with probability zero: it cannot be drawn by rejection and is refused.
  polytope_scipy.py box10|simplex2 N"""
import sys
import time

import numpy as np
from scipy.stats import qmc


def polytope(name):
    if name == "simplex2":
        return np.ones((1, 2)), np.array([1.0])
    if name == "box10":
        rows = np.zeros((5, 10))
        upper = np.zeros(5)
        for k in range(4):
            rows[k, 2 * k] = rows[k, 2 * k + 1] = 1.0
            upper[k] = 1.5
        rows[4, :] = 1.0
        upper[4] = 6.0
        return rows, upper
    return None


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: polytope_scipy.py box10|simplex2 N")
    name, total = sys.argv[1], int(sys.argv[2])
    if name == "box10eq":
        sys.exit("polytope_scipy: box10eq has an equality row; it cannot be drawn by rejection")
    case = polytope(name)
    if case is None:
        sys.exit("polytope_scipy: unknown case " + name)
    rows, upper = case
    engine = qmc.LatinHypercube(d=rows.shape[1], seed=1)
    start = time.perf_counter()
    kept, drawn = 0, 0
    batch = max(1000, total // 4)
    while kept < total:
        x = engine.random(batch)
        drawn += batch
        inside = np.all(x @ rows.T <= upper, axis=1)
        kept += int(inside.sum())
    seconds = time.perf_counter() - start
    print("%s threads 1 points %d seconds %.4f points_per_second %.0f drawn %d" %
          (name, total, seconds, total / seconds, drawn))


if __name__ == "__main__":
    main()
