"""scikit-learn's side of the data-fusion benchmark (scripts/bench-df.sh), one training a
process, on the samples that bench/df/df_compare.c writes:
    df_peer.py FOLDER CASE hf        a GP of the high-fidelity sample alone
    df_peer.py FOLDER CASE twolevel  a GP of the low-fidelity sample, then a GP of
                                     y_hf - rho mu_lf(x_hf), rho by least squares
prints the test RMSE, Q^2 and the training seconds, as df_compare does.
Settings of every GP: ConstantKernel(1.0, (1e-3, 1e3)) * RBF(ones(d), (1e-3, 1e3)),
normalize_y=True, alpha=1e-10, n_restarts_optimizer=2, random_state=0."""
import os
import sys
import time
import warnings

import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel

warnings.filterwarnings("ignore")
folder, case, method = sys.argv[1], sys.argv[2], sys.argv[3]
d = 4 if case.startswith("park-") else 8


def load(part, cols):
    return np.fromfile(os.path.join(folder, "%s-%s" % (case, part)), dtype=np.float64).reshape(-1, cols)


def gp(x, y):
    kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(x.shape[1]), (1e-3, 1e3))
    model = GaussianProcessRegressor(kernel=kernel, alpha=1e-10, normalize_y=True, n_restarts_optimizer=2,
                                     random_state=0)
    model.fit(x, y)
    return model.predict


lx, ly, hx, hy = load("lx", d), load("ly", 1).ravel(), load("hx", d), load("hy", 1).ravel()
tx, ty = load("tx", d), load("ty", 1).ravel()
start = time.perf_counter()
if method == "hf":
    predict = gp(hx, hy)
else:
    coarse = gp(lx, ly)
    c = coarse(hx)
    rho = float(c @ hy) / float(c @ c)
    residual = gp(hx, hy - rho * c)
    predict = lambda t: rho * coarse(t) + residual(t)  # noqa: E731
seconds = time.perf_counter() - start
f = predict(tx)
sse = float(np.sum((f - ty) ** 2))
print("%.6g %.6f %.3f" % (np.sqrt(sse / len(ty)), 1.0 - sse / float(np.sum((ty - ty.mean()) ** 2)), seconds))
