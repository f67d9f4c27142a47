"""The peers of the expensive-problem benchmark on set G's functions from the
Hock-Schittkowski benchmark's shared library (loaded with ctypes), each capped at the same
evaluation budget as ours: OpenTURNS' EfficientGlobalOptimization over a kriging model
(Matern 5/2, constant trend, on the box mapped to the unit cube, a Latin hypercube of 5 d
initial designs, then EGO until the budget, the expected improvement maximised by TNC),
SciPy's differential_evolution (its defaults, seed = the run's seed) and NLopt's GN_DIRECT_L
(deterministic, from the box alone) and LN_BOBYQA (from a uniform random start of the run's
seed). No gradients are used. A value
asked for past the budget stops the run (BudgetSpent); NLopt and EGO are given the budget as
their own limit too. Status 1: the budget ended the run, 0: the peer stopped by itself, 5: it
failed (its exception is the message). EGO repeats its runs only on one thread (threaded
linear algebra changes its kriging fits). One line per run in the columns of sbo_anvil:
  runner  method  problem  n  budget  seed  success  evaluations-to-success  values
  best-f  ms  own-ms-per-value  status  message
    python3 sbo_peers.py libhs_problems.so METHOD PROBLEM BUDGET [FIRST-SEED [LAST-SEED]]
Methods: EGO, differential_evolution, GN_DIRECT_L, LN_BOBYQA."""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hs"))
from hs_ctypes import load, ptr  # noqa: E402


class BudgetSpent(Exception):
    pass


class Counted:
    """The objective in the box, counted: the first value at or below the target, the best
    of the values within the budget, and the time spent evaluating."""

    def __init__(self, lib, i, n, budget, target):
        self.lib, self.i, self.n, self.budget, self.target = lib, i, n, budget, target
        self.values, self.reached, self.best, self.seconds = 0, -1, float("inf"), 0.0

    def __call__(self, x):
        if self.values >= self.budget:
            raise BudgetSpent()
        t = time.perf_counter()
        x = np.ascontiguousarray(x, dtype=float)
        v = self.lib.hsg_f(self.i, ptr(x))
        self.seconds += time.perf_counter() - t
        self.values += 1
        self.best = min(self.best, v)
        if self.reached < 0 and v <= self.target:
            self.reached = self.values
        return v


def run_ego(c, lo, hi, seed):
    import openturns as ot
    ot.Log.Show(ot.Log.NONE)
    ot.RandomGenerator.SetSeed(seed)
    n, width = c.n, hi - lo
    model = ot.PythonFunction(n, 1, lambda u: [c(lo + width * np.asarray(u))])
    problem = ot.OptimizationProblem(model)
    problem.setBounds(ot.Interval([0.0] * n, [1.0] * n))
    start = min(5 * n, c.budget)
    design = ot.LHSExperiment(ot.ComposedDistribution([ot.Uniform(0.0, 1.0)] * n), start).generate()
    kriging = ot.KrigingAlgorithm(design, model(design), ot.MaternModel([0.5] * n, [1.0], 2.5),
                                  ot.ConstantBasisFactory(n).build())
    kriging.run()
    if c.budget <= start:
        return "initial design only"
    ego = ot.EfficientGlobalOptimization(problem, kriging.getResult())
    # The expected improvement is maximised by TNC from the default multistart (the default
    # solver's local searches all fail on Hartmann-6); the stopping rules on small steps are
    # off, so that the run spends the budget as ours may.
    ego.setOptimizationAlgorithm(ot.TNC())
    for stop in (ego.setMaximumAbsoluteError, ego.setMaximumRelativeError, ego.setMaximumResidualError,
                 ego.setMaximumConstraintError):
        stop(0.0)
    ego.setMaximumEvaluationNumber(c.budget - start)
    ego.run()
    return "evaluations %d" % ego.getResult().getEvaluationNumber()


def run_de(c, lo, hi, seed):
    from scipy import optimize
    r = optimize.differential_evolution(c, list(zip(lo, hi)), seed=seed)
    return r.message


def run_nlopt(c, lo, hi, seed, method):
    import nlopt
    nlopt.srand(seed)
    opt = nlopt.opt(getattr(nlopt, method), c.n)
    opt.set_lower_bounds(lo)
    opt.set_upper_bounds(hi)
    opt.set_min_objective(lambda x, grad: c(x))
    opt.set_maxeval(c.budget)
    start = (lo + hi) / 2 if method == "GN_DIRECT_L" else lo + np.random.default_rng(seed).random(c.n) * (hi - lo)
    opt.optimize(start)
    return "result %d" % opt.last_optimize_result()


def main():
    lib = load(sys.argv[1])
    method, name, budget = sys.argv[2], sys.argv[3], int(sys.argv[4])
    first = int(sys.argv[5]) if len(sys.argv) > 5 else 1
    last = int(sys.argv[6]) if len(sys.argv) > 6 else first
    index = [k for k in range(lib.hsg_count()) if lib.hsg_name(k).decode() == name]
    if not index:
        sys.exit("sbo_peers: unknown problem %s" % name)
    i = index[0]
    n, fstar = lib.hsg_dim(i), lib.hsg_optimum(i)
    lo, hi = np.zeros(n), np.zeros(n)
    lib.hsg_box(i, ptr(lo), ptr(hi))
    # The peer's modules are imported before the first run is timed.
    if method == "EGO":
        import openturns
        runner, run = "OpenTURNS-" + openturns.__version__, run_ego
    elif method == "differential_evolution":
        import scipy
        import scipy.optimize  # noqa: F401
        runner, run = "SciPy-" + scipy.__version__, run_de
    elif method in ("GN_DIRECT_L", "LN_BOBYQA"):
        import nlopt
        runner = "NLopt-%d.%d.%d" % (nlopt.version_major(), nlopt.version_minor(), nlopt.version_bugfix())
        run = lambda c, lo, hi, seed: run_nlopt(c, lo, hi, seed, method)  # noqa: E731
    else:
        sys.exit("sbo_peers: unknown method %s" % method)
    target = fstar + 1e-3 * max(1.0, abs(fstar))
    for seed in range(first, last + 1):
        c = Counted(lib, i, n, budget, target)
        t = time.perf_counter()
        try:
            message = run(c, lo, hi, seed)
            status = 1 if c.values >= budget else 0
        except BudgetSpent:
            message, status = "budget spent", 1
        except Exception as e:  # a peer's failure is a row of the table, not the end of the benchmark
            if "BudgetSpent" in "%s %r" % (e, e):
                message, status = "budget spent", 1
            else:
                message, status = "%s: %s" % (type(e).__name__, str(e).splitlines()[0] if str(e) else ""), 5
        seconds = time.perf_counter() - t
        print("%s\t%s\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.10g\t%.3f\t%.4f\t%d\t%s"
              % (runner, method, name, n, budget, seed, c.reached >= 0, c.reached, c.values,
                 c.best if c.values else float("nan"), seconds * 1e3,
                 (seconds - c.seconds) * 1e3 / c.values if c.values else float("nan"), status,
                 message.replace("\t", " ").replace("\n", " ")))
        sys.stdout.flush()


main()
