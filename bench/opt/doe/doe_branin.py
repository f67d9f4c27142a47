"""The contour (level 10) and adaptive designs of Branin on [-5, 10] x [0, 15] beside SciPy's
qmc.LatinHypercube of the same size.
    doe_branin.py lhs count seed                 a Latin hypercube of the box, one point a line
    doe_branin.py contour|adaptive file ...      one measure per design file
The contour measure is the share of designs with |f - 10| <= 1; the adaptive one is the RMSE on
2000 held-out uniform points (a fixed stream) of a cubic radial interpolant with a linear tail
fitted on the box-normalised designs (SciPy's RBFInterpolator), the same fit for every design."""
import sys

import numpy as np
from scipy.interpolate import RBFInterpolator
from scipy.stats import qmc

LOWER, WIDTH = np.array([-5.0, 0.0]), np.array([15.0, 15.0])
HELD_OUT = np.random.default_rng(20261228).random((2000, 2))


def branin(x):
    b, c, t = 5.1 / (4 * np.pi**2), 5 / np.pi, 1 / (8 * np.pi)
    y = x[:, 1] - b * x[:, 0] ** 2 + c * x[:, 0] - 6
    return y * y + 10 * (1 - t) * np.cos(x[:, 0]) + 10


def measure(kind, points):
    f = branin(points)
    if kind == "contour":
        return float(np.mean(np.abs(f - 10) <= 1))
    fit = RBFInterpolator((points - LOWER) / WIDTH, f, kernel="cubic", degree=1)
    return float(np.sqrt(np.mean((fit(HELD_OUT) - branin(LOWER + HELD_OUT * WIDTH)) ** 2)))


def main():
    if sys.argv[1] == "lhs":
        count, seed = int(sys.argv[2]), int(sys.argv[3])
        np.savetxt(sys.stdout, LOWER + qmc.LatinHypercube(2, seed=seed).random(count) * WIDTH, fmt="%.17g")
        return
    for path in sys.argv[2:]:
        points = np.loadtxt(path, ndmin=2)
        print(f"{len(points)} {measure(sys.argv[1], points):.4g}")


if __name__ == "__main__":
    main()
