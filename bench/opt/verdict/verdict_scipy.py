"""The SciPy peer of the verdict rows: scipy.optimize.minimize with SLSQP, analytic gradients
and Jacobians, and SciPy's own finite differences ('2-point') for the objective and the
constraints, on every row of VerdictRows.h (each problem given as W f + C), loaded from the
rows' shared library with ctypes. A row reaches its problem by the rule of the C table test
(the library's vr_reaches): within 1e-5 max(1, |f*|) of f* in the problem's units, the box
and the constraints held to 1e-6 relative. Prints one line per row:
  row  technique  gradients  problem  variant  success  f-in-the-problem's-units  reached  evaluations  message
python3 verdict_scipy.py <libverdict_problems.so> [problem...]"""
import ctypes
import os
import sys

import numpy as np
import scipy
from scipy.optimize import Bounds, minimize

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "hs"))
from hs_ctypes import INF, P, ptr, slsqp_constraints  # noqa: E402

lib = ctypes.CDLL(sys.argv[1])
wanted = set(sys.argv[2:])
for name in ("vr_name", "vr_variant_name"):
    getattr(lib, name).restype = ctypes.c_char_p
lib.vr_optimum.restype = ctypes.c_double
lib.vr_f.restype = ctypes.c_double
lib.vr_f.argtypes = [ctypes.c_int, ctypes.c_int, P]
lib.vr_g.argtypes = [ctypes.c_int, ctypes.c_int, P, P]
lib.vr_reaches.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double, P]
lib.vr_own_value.restype = ctypes.c_double
lib.vr_own_value.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_double]
for fn in (lib.vr_box, lib.vr_c, lib.vr_j, lib.vr_cbounds):
    fn.argtypes = [ctypes.c_int, P, P]
lib.vr_x0.argtypes = [ctypes.c_int, P]

technique = "SciPy-%s-SLSQP" % scipy.__version__
for i in range(lib.vr_count()):
    name = lib.vr_name(i).decode()
    if wanted and name not in wanted:
        continue
    n, m = lib.vr_dim(i), lib.vr_constraints(i)
    lo, hi, x0, cl, cu = np.zeros(n), np.zeros(n), np.zeros(n), np.zeros(max(m, 1)), np.zeros(max(m, 1))
    lib.vr_box(i, ptr(lo), ptr(hi))
    lib.vr_x0(i, ptr(x0))
    if m:
        lib.vr_cbounds(i, ptr(cl), ptr(cu))
    lb, ub = np.where(cl[:m] <= -INF, -np.inf, cl[:m]), np.where(cu[:m] >= INF, np.inf, cu[:m])
    bounds = Bounds(np.where(lo <= -INF, -np.inf, lo), np.where(hi >= INF, np.inf, hi))

    def c(x):
        x = np.ascontiguousarray(x, dtype=float)
        out = np.zeros(m)
        lib.vr_c(i, ptr(x), ptr(out))
        return out

    def jac(x):
        x = np.ascontiguousarray(x, dtype=float)
        out = np.zeros(m * n)
        lib.vr_j(i, ptr(x), ptr(out))
        return out.reshape(m, n)

    for analytic in (True, False):
        constraints = slsqp_constraints(c, jac if analytic else None, lb, ub)
        for w in range(lib.vr_variant_count()):
            variant = lib.vr_variant_name(w).decode()
            counts = [0]

            def f(x):
                counts[0] += 1
                x = np.ascontiguousarray(x, dtype=float)
                return lib.vr_f(i, w, ptr(x))

            def g(x):
                x = np.ascontiguousarray(x, dtype=float)
                out = np.zeros(n)
                lib.vr_g(i, w, ptr(x), ptr(out))
                return out

            r = minimize(f, x0.copy(), method="SLSQP", jac=g if analytic else None, bounds=bounds,
                         constraints=constraints, options={"maxiter": 1000})
            x = np.ascontiguousarray(r.x, dtype=float)
            fx = lib.vr_f(i, w, ptr(x))
            reached = lib.vr_reaches(i, w, fx, ptr(x))
            print("row\t%s\t%s\t%s\t%s\t%d\t%.12g\t%d\t%d\t%s" % (
                technique, "analytic" if analytic else "differenced", name, variant, int(r.success),
                lib.vr_own_value(i, w, fx), reached, counts[0], str(r.message).replace("\t", " ")))
