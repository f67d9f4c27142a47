"""The peers of the sensitivity-analysis benchmark as whole commands, on the files that
sda_case writes (raw doubles, points in rows), for scripts/bench-sda.sh to time beside it:
  peers.py dcor <prefix> <inputs>            the squared distance correlation of every input
                                             with the output by the O(n^2) double-centring
                                             formula (scipy cdist); writes <prefix>.ref
  peers.py hsic <prefix> <inputs> <perms>    OpenTURNS HSICEstimatorGlobalSensitivity (U-statistic,
                                             squared-exponential kernels with the median-distance
                                             scale): the permutation p-values and the R2-HSIC
                                             indices, to <prefix>.hsic_p and <prefix>.hsic_i
  peers.py mi <prefix>                       mutual information of 32 x 32 numpy.histogram2d bins;
                                             writes <prefix>.ref_mi
Each prints the time of its computation (compute_ms=...), file reading excluded."""
import sys
import time

import numpy as np


def load(prefix, inputs):
    x = np.fromfile(prefix + ".x", dtype=np.float64).reshape(-1, inputs)
    y = np.fromfile(prefix + ".y", dtype=np.float64).reshape(-1, 1)
    return x, y


def dcor2(x, y):
    from scipy.spatial.distance import cdist

    def centred(v):
        a = cdist(v, v)
        return a - a.mean(axis=0)[None, :] - a.mean(axis=1)[:, None] + a.mean()

    A, B = centred(x), centred(y)
    return (A * B).sum() / np.sqrt((A * A).sum() * (B * B).sum())


def hsic(x, y, perms):
    import openturns as ot
    from scipy.spatial.distance import cdist
    d = x.shape[1]
    models = []
    for k in range(d + 1):
        col = x[:, k:k + 1] if k < d else y
        m = ot.SquaredExponential(1)
        m.setScale([float(np.median(cdist(col[:2000], col[:2000])))])
        models.append(m)
    est = ot.HSICEstimatorGlobalSensitivity(models, ot.Sample(x), ot.Sample(y), ot.HSICUStat())
    est.setPermutationSize(perms)
    return np.array(est.getPValuesPermutation()), np.array(est.getR2HSICIndices())


def mutual_information(x, y):
    h, _, _ = np.histogram2d(x, y, bins=32)
    p = h / len(x)
    px, py = p.sum(axis=1), p.sum(axis=0)
    nz = p > 0
    return (p[nz] * np.log(p[nz] / np.outer(px, py)[nz])).sum()


def main():
    what, prefix = sys.argv[1], sys.argv[2]
    if what == "mi":
        x = np.fromfile(prefix + ".x", dtype=np.float64)
        y = np.fromfile(prefix + ".y", dtype=np.float64)
        t = time.perf_counter()
        np.array([mutual_information(x, y)]).tofile(prefix + ".ref_mi")
    else:
        x, y = load(prefix, int(sys.argv[3]))
        t = time.perf_counter()
        if what == "dcor":
            np.array([dcor2(x[:, k:k + 1], y) for k in range(x.shape[1])]).tofile(prefix + ".ref")
        else:
            p, i = hsic(x, y, int(sys.argv[4]))
            p.tofile(prefix + ".hsic_p")
            i.tofile(prefix + ".hsic_i")
    print("compute_ms=%.3f" % ((time.perf_counter() - t) * 1e3))


main()
