"""The scikit-learn side of scripts/bench-dr.sh: the same sample file and case as
bench/dr/dr_case, PCA(n_components=5, svd_solver="full").
    peers.py fit|batch <sample file>
Prints fit_ms or batch_ms (transform and inverse_transform of every point) and the
reconstruction RMS over every entry."""
import sys
import time

import numpy as np
from sklearn.decomposition import PCA


def main():
    case, path = sys.argv[1:3]
    with open(path, "rb") as f:
        rows, cols = np.frombuffer(f.read(16), dtype="<u8")
        x = np.frombuffer(f.read(), dtype="<f8").reshape(int(rows), int(cols))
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
