"""The benchmark's shared library of Hock-Schittkowski problems as the Python peers load it
with ctypes: the function signatures (sets B, Q and N, and set G's bounded multimodal
problems), and the data of one set Q problem."""
import ctypes

import numpy as np

P = ctypes.POINTER(ctypes.c_double)
INF = 3.4028234663852886e38


def ptr(a):
    return a.ctypes.data_as(P)


def load(path):
    lib = ctypes.CDLL(path)
    # Sets B (hs_) and G (hsg_) share one layout: name, optimum, f, g, box and start.
    for prefix in ("hs_", "hsg_"):
        fn = lambda name: getattr(lib, prefix + name)  # noqa: E731
        fn("name").restype = ctypes.c_char_p
        fn("optimum").restype = ctypes.c_double
        fn("f").restype = ctypes.c_double
        fn("f").argtypes = [ctypes.c_int, P]
        fn("g").argtypes = [ctypes.c_int, P, P]
        fn("box").argtypes = [ctypes.c_int, P, P]
        fn("x0").argtypes = [ctypes.c_int, P]
    lib.hsq_name.restype = ctypes.c_char_p
    lib.hsq_optimum.restype = ctypes.c_double
    lib.hsq_f.restype = ctypes.c_double
    for fn in (lib.hsq_g, lib.hsq_c, lib.hsq_j, lib.hsq_box, lib.hsq_cbounds):
        fn.argtypes = [ctypes.c_int, P, P]
    lib.hsq_f.argtypes = [ctypes.c_int, P]
    lib.hsq_x0.argtypes = [ctypes.c_int, P]
    return lib


def q_problem(lib, i):
    """Set Q problem i: its name, n, m, the box, the start and the constraint bounds (the
    library's +-3.4028234663852886e38 where there is none)."""
    n, m = lib.hsq_dim(i), lib.hsq_constraints(i)
    lo, hi, x0, cl, cu = np.zeros(n), np.zeros(n), np.zeros(n), np.zeros(m), np.zeros(m)
    lib.hsq_box(i, ptr(lo), ptr(hi))
    lib.hsq_x0(i, ptr(x0))
    lib.hsq_cbounds(i, ptr(cl), ptr(cu))
    return lib.hsq_name(i).decode(), n, m, lo, hi, x0, cl, cu


def slsqp_constraints(c, jac, lb, ub):
    """The constraints lb <= c(x) <= ub (+-inf where there is none) as SLSQP takes them: an
    equality c - l = 0 where l = u, else the inequalities c - l >= 0 and u - c >= 0, each with
    its row of the Jacobian jac(x), or without one (SciPy's differences) where jac is None."""
    constraints = []
    for k in range(len(lb)):
        row = lambda x, k=k: c(x)[k]  # noqa: E731
        drow = (lambda x, k=k: jac(x)[k]) if jac else None  # noqa: E731
        if lb[k] == ub[k]:
            constraints.append({"type": "eq", "fun": lambda x, k=k, r=row: r(x) - lb[k], "jac": drow})
            continue
        if np.isfinite(lb[k]):
            constraints.append({"type": "ineq", "fun": lambda x, k=k, r=row: r(x) - lb[k], "jac": drow})
        if np.isfinite(ub[k]):
            constraints.append({"type": "ineq", "fun": lambda x, k=k, r=row: ub[k] - r(x),
                                "jac": (lambda x, d=drow: -d(x)) if jac else None})
    return constraints
