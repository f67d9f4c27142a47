"""The scikit-learn side of scripts/bench-dr.sh: the same files and cases as
bench/dr/dr_case.
    peers.py fit|batch <sample file>     PCA(n_components=5, svd_solver="full")
    peers.py nlpca <training file> <test file>
                                         KernelPCA(n_components=2, kernel="rbf", gamma=0.01,
                                         alpha=1e-5, fit_inverse_transform=True): the best
                                         held-out RMS of gamma in {0.002, ..., 2} and alpha
                                         in {1e-5, ..., 1} on the benchmark's sample
    peers.py fe <seed>                   mutual_info_regression of the blackbox on 800
                                         uniform random points (the evaluations our
                                         extraction is allowed)
Prints fit_ms or batch_ms (transform and inverse_transform of every point) and the
reconstruction RMS over every entry; fe prints its time, the two active inputs and the
two inputs of highest mutual information."""
import sys
import time

import numpy as np
from sklearn.decomposition import PCA, KernelPCA
from sklearn.feature_selection import mutual_info_regression


def read(path):
    with open(path, "rb") as f:
        rows, cols = np.frombuffer(f.read(16), dtype="<u8")
        return np.frombuffer(f.read(), dtype="<f8").reshape(int(rows), int(cols))


MASK = (1 << 64) - 1


def lcg(state):
    state = (state * 6364136223846793005 + 1442695040888963407) & MASK
    return state, state >> 33


def fe_problem(seed):
    """The active inputs and weights that bench/dr/dr_case draws from the same seed."""
    s, r = lcg(seed)
    i = r % 20
    while True:
        s, r = lcg(s)
        j = r % 20
        if j != i:
            break
    s, r = lcg(s)
    a = 1.0 + (r % 1000) / 1000.0
    s, r = lcg(s)
    b = 0.5 + (r % 1000) / 1000.0
    return i, j, a, b


def fe(seed):
    i, j, a, b = fe_problem(seed)
    x = np.random.default_rng(seed).uniform(-1, 1, (800, 20))
    y = np.sin(a * x[:, i]) + b * x[:, j] ** 2 + 0.5 * x[:, i] * x[:, j]
    t0 = time.perf_counter()
    score = mutual_info_regression(x, y, random_state=seed)
    t1 = time.perf_counter()
    best = np.argsort(-score, kind="stable")[:2]
    print("fit_ms=%.3f active=%d,%d found=%d,%d" % ((t1 - t0) * 1e3, i, j, best[0], best[1]))


def nlpca(train_path, test_path):
    x, t = read(train_path), read(test_path)
    t0 = time.perf_counter()
    k = KernelPCA(n_components=2, kernel="rbf", gamma=0.01, alpha=1e-5, fit_inverse_transform=True).fit(x)
    t1 = time.perf_counter()
    restored = k.inverse_transform(k.transform(t))
    t2 = time.perf_counter()
    rms = float(np.sqrt(np.mean((t - restored) ** 2)))
    print("fit_ms=%.3f batch_ms=%.3f rms=%.17g" % ((t1 - t0) * 1e3, (t2 - t1) * 1e3, rms))


def main():
    case = sys.argv[1]
    if case == "fe":
        return fe(int(sys.argv[2]))
    if case == "nlpca":
        return nlpca(sys.argv[2], sys.argv[3])
    path = sys.argv[2]
    x = read(path)
    train = x if case == "fit" else x[:10000]
    t0 = time.perf_counter()
    pca = PCA(n_components=5, svd_solver="full").fit(train)
    t1 = time.perf_counter()
    restored = pca.inverse_transform(pca.transform(x))
    t2 = time.perf_counter()
    rms = float(np.sqrt(np.mean((x - restored) ** 2)))
    if case == "fit":
        print("fit_ms=%.3f rms=%.17g" % ((t1 - t0) * 1e3, rms))
    else:
        print("batch_ms=%.3f rms=%.17g" % ((t2 - t1) * 1e3, rms))


main()
