"""The peer side of scripts/bench-utilities-peers.sh: the same cases on the same data as
bench/approx/UtilitiesCompare.cpp, with NumPy and SciPy, printing the same check figures.
    python3 bench-utilities-peers.py <case>
"""
import sys

import numpy as np

ALPHA = 0.6180339887498949


def weyl(count, offset):
    t = (np.arange(count, dtype=np.float64) + float(offset)) * ALPHA
    return t - np.floor(t)


def kdtree(d):
    from scipy.spatial import cKDTree
    n, queries = 100000, 10000
    points = weyl(n * d, 0).reshape(n, d)
    q = weyl(queries * d, n * d).reshape(queries, d)
    tree = cKDTree(points)
    r, R = (0.02, 0.05) if d == 3 else (0.2, 0.3)
    # r < distance <= R: the points within R less those within r.
    outer = tree.query_ball_point(q, R, workers=1, return_length=True)
    inner = tree.query_ball_point(q, r, workers=1, return_length=True)
    shell = int(np.sum(outer) - np.sum(inner))
    probes = q.copy()
    idx = np.arange(0, queries, 10)
    probes[idx] = points[(idx * 7) % n]
    equal = 0
    for p in probes:
        # Equal within (min(|p|, |q|) + 1) * 1e-9 per coordinate: a box query, then the test.
        cand = tree.query_ball_point(p, 1e-9 * (np.abs(p).max() + 1.0) * np.sqrt(d), p=2.0)
        if cand:
            c = points[cand]
            ok = np.all(np.abs(c - p) <= (np.minimum(np.abs(c), np.abs(p)) + 1.0) * 1e-9, axis=1)
            equal += int(np.sum(ok))
    print("shell %d equal %d" % (shell, equal))


def distance():
    from scipy.spatial.distance import cdist
    n, d = 5000, 8
    points = weyl(n * d, 0).reshape(n, d)
    table = cdist(points, points)
    print("sum %.6f" % table.sum())


def unique():
    n, d, distinct = 1000000, 4, 900000
    x = weyl(n * d, 0).reshape(n, d)
    i = np.arange(distinct, n)
    x[distinct:] = x[(i * 7919) % distinct]
    print("unique %d" % len(np.unique(x, axis=0)))


def stats():
    n, f = 1000000, 4
    valid = weyl(n * f, 0).reshape(n, f)
    predicted = valid + 0.1 * (weyl(n * f, n * f).reshape(n, f) - 0.5)
    e = np.abs(predicted - valid)
    rms = np.sqrt(np.mean(e * e, axis=0))
    mx = e.max(axis=0)
    med = np.sort(e, axis=0)[n // 2]
    np.sqrt(np.mean(e * e, axis=0)) / valid.std(axis=0)  # RRMS
    1.0 - np.sum(e * e, axis=0) / np.sum((valid - valid.mean(axis=0)) ** 2, axis=0)  # R^2
    np.quantile(e, [0.95, 0.99], axis=0)
    print("rms %.12f max %.12f median %.12f" % (rms[0], mx[0], med[0]))


if __name__ == "__main__":
    case = sys.argv[1] if len(sys.argv) > 1 else ""
    if case == "setup":
        weyl(1000000 * 4, 0)
    elif case in ("kdtree3", "kdtree8"):
        kdtree(int(case[-1]))
    elif case == "distance":
        distance()
    elif case == "unique":
        unique()
    elif case == "stats":
        stats()
    else:
        sys.exit("usage: bench-utilities-peers.py setup|kdtree3|kdtree8|distance|unique|stats")
