"""The stochastic problems of the benchmark as sample-average approximations solved by
SciPy's SLSQP on a fixed sample: N = 10^4 realizations for the chance constraints (the
violation indicator smoothed by a logistic step of width h), 10^3 for the expectations.
SLSQP starts from the box centre, (1, 1) for the two-variable problems; a chance-constrained
problem is solved twice, with h = 0.2 sigma and then, from that answer, with h = 0.05 sigma
(sigma the spread of the random term: far from the boundary a narrow step is flat and
SLSQP loses the constraint). Every evaluation of the approximation at a new design costs N
user evaluations (one per realization); the objective and the constraints at one design
count once, as one call of the user's function gives both. One line per run as
stochastic_anvil prints it.
    python3 stochastic_saa.py <problem 1..4> [repetitions]
"""
import sys
import time

import numpy as np
from scipy.optimize import minimize
from scipy.special import expit

NAMES = ["chance_linear", "chance_quadratic", "expected_square", "expectation_constraint"]
ANSWERS = [[2.2815516], [0.66448536, 0.66448536], [1.0], [0.5, 0.5]]
TOLERANCES = [0.05, 0.02, 0.02, 0.02]
WIDTHS = (0.2, 0.05)  # of the smoothed indicator, in units of the random term's spread


class Counted:
    """The user's function over the whole sample at a design, counted once per new design."""

    def __init__(self, responses, size):
        self.responses = responses
        self.size = size
        self.evaluations = 0
        self.last = None

    def __call__(self, x):
        key = tuple(np.asarray(x, dtype=float))
        if self.last is None or self.last[0] != key:
            self.evaluations += self.size
            self.last = (key, self.responses(np.asarray(x, dtype=float)))
        return self.last[1]


def problem(index, seed):
    rng = np.random.default_rng(seed)
    if index == 1:
        xi = rng.standard_normal(10000)
        f = Counted(lambda x: (x[0], x[0] + xi), xi.size)
        cons = [lambda h: {"type": "ineq", "fun": lambda x: 0.1 - expit((1.0 - f(x)[1]) / h).mean()}, 1.0]
        return f, (lambda x: f(x)[0]), cons, [(0, 10)], [5.0]
    if index == 2:
        xi = 1.0 + 0.2 * rng.standard_normal(10000)
        f = Counted(lambda x: (x[0] ** 2 + x[1] ** 2, x[0] + x[1] - xi), xi.size)
        cons = [lambda h: {"type": "ineq", "fun": lambda x: 0.05 - expit((0.0 - f(x)[1]) / h).mean()}, 0.2]
        return f, (lambda x: f(x)[0]), cons, [(-2, 2)] * 2, [1.0, 1.0]
    if index == 3:
        xi = 1.0 + 0.5 * rng.standard_normal(1000)
        f = Counted(lambda x: ((x[0] - xi) ** 2,), xi.size)
        return f, (lambda x: f(x)[0].mean()), [], [(-5, 5)], [0.0]
    xi = 1.0 + 0.1 * rng.standard_normal(1000)
    f = Counted(lambda x: (x[0] ** 2 + x[1] ** 2, x[0] + xi * x[1]), xi.size)
    cons = [{"type": "ineq", "fun": lambda x: f(x)[1].mean() - 1.0}]
    return f, (lambda x: f(x)[0]), cons, [(-2, 2)] * 2, [1.0, 1.0]


def main():
    index = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    for r in range(reps):
        started = time.monotonic()
        counted, objective, cons, bounds, x0 = problem(index, 12345 + r)
        if cons and callable(cons[0]):
            # A chance constraint: the continuation over the widths of its smoothed indicator.
            make, sigma = cons
            for width in WIDTHS:
                result = minimize(objective, x0, method="SLSQP", bounds=bounds, constraints=[make(width * sigma)],
                                  options={"maxiter": 200, "ftol": 1e-10})
                x0 = result.x
        else:
            result = minimize(objective, x0, method="SLSQP", bounds=bounds, constraints=cons,
                              options={"maxiter": 200, "ftol": 1e-10})
        seconds = time.monotonic() - started
        error = max(abs(a - b) for a, b in zip(result.x, ANSWERS[index - 1]))
        print("saa %s status %d error %.3g within %s evaluations %d seconds %.4f"
              % (NAMES[index - 1], result.status, error, "yes" if error <= TOLERANCES[index - 1] else "no",
                 counted.evaluations, seconds))


if __name__ == "__main__":
    main()
