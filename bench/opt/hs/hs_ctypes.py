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
    lib.hs_name.restype = ctypes.c_char_p
    lib.hs_optimum.restype = ctypes.c_double
    lib.hs_f.restype = ctypes.c_double
    lib.hs_f.argtypes = [ctypes.c_int, P]
    lib.hs_g.argtypes = [ctypes.c_int, P, P]
    lib.hs_box.argtypes = [ctypes.c_int, P, P]
    lib.hs_x0.argtypes = [ctypes.c_int, P]
    lib.hsq_name.restype = ctypes.c_char_p
    lib.hsq_optimum.restype = ctypes.c_double
    lib.hsq_f.restype = ctypes.c_double
    for fn in (lib.hsq_g, lib.hsq_c, lib.hsq_j, lib.hsq_box, lib.hsq_cbounds):
        fn.argtypes = [ctypes.c_int, P, P]
    lib.hsq_f.argtypes = [ctypes.c_int, P]
    lib.hsq_x0.argtypes = [ctypes.c_int, P]
    lib.hsg_name.restype = ctypes.c_char_p
    lib.hsg_optimum.restype = ctypes.c_double
    lib.hsg_f.restype = ctypes.c_double
    lib.hsg_f.argtypes = [ctypes.c_int, P]
    lib.hsg_g.argtypes = [ctypes.c_int, P, P]
    lib.hsg_box.argtypes = [ctypes.c_int, P, P]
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
