#!/usr/bin/env bash
# Runs the sensitivity-analysis benchmark and puts the peers beside it on the same samples:
# a NumPy reference of the O(n^2) distance-correlation formula (scipy.spatial.distance.cdist),
# OpenTURNS HSICEstimatorGlobalSensitivity (U-statistic, squared-exponential kernels with the
# median-distance scale, 100 permutations) and numpy.histogram2d for the mutual information.
#   scripts/bench-sda.sh [build-dir] [repetitions]
# SciPy (python3-scipy) and OpenTURNS (python3-openturns) are installed here, for the
# benchmark only. Peers are timed in process (median of the repetitions).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-5}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-sda sda_bench "$build" sda
if ! "$py" -c "import openturns" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-openturns >/dev/null
fi
ANVIL_BENCH_SDA_DIR="$work" "$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
"$py" - "$work" "$reps" <<'PYEOF'
import json, os, re, statistics, sys, time
import numpy as np
from scipy.spatial.distance import cdist

work, reps = sys.argv[1], int(sys.argv[2])
ours = {}
for b in json.load(open(os.path.join(work, "out.json")))["benchmarks"]:
    if b.get("aggregate_name", "median") != "median" or (b.get("run_type") == "iteration" and "n:50000" not in b["run_name"]):
        continue
    m = re.match(r"BM_DistanceCorrelation/function:(\d)/n:(\d+)/threads:(\d+)/seed:(\d+)", b["run_name"])
    if m:
        ours[("dc", int(m.group(1)), int(m.group(2)), int(m.group(3)))] = b["real_time"]
    m = re.match(r"BM_Entropy/n:(\d+)/threads:(\d+)", b["run_name"])
    if m:
        ours[("mi", int(m.group(1)), int(m.group(2)))] = b["real_time"]

def load(name, cols):
    return np.fromfile(os.path.join(work, name), dtype=np.float64).reshape(-1, cols)

def timed(f, runs):
    times, value = [], None
    for _ in range(runs):
        t = time.perf_counter()
        value = f()
        times.append((time.perf_counter() - t) * 1e3)
    return statistics.median(times), value

def dcor2(x, y):
    def centred(v):
        a = cdist(v, v)
        return a - a.mean(axis=0)[None, :] - a.mean(axis=1)[:, None] + a.mean()
    A, B = centred(x), centred(y)
    return (A * B).sum() / np.sqrt((A * A).sum() * (B * B).sum())

def total_indices(function):
    if function == 0:
        a, b = 7.0, 0.1
        v1 = 0.5 * (1 + b * np.pi ** 4 / 5) ** 2
        v2 = a * a / 8
        v13 = b * b * np.pi ** 8 * 8 / 225
        v = v1 + v2 + v13
        return [(v1 + v13) / v, v2 / v, v13 / v, 0.0]
    a = np.array([0, 1, 4.5, 9, 99, 99, 99, 99])
    vi = 1 / (3 * (1 + a) ** 2)
    prod = np.prod(1 + vi)
    return list(vi * prod / (1 + vi) / (prod - 1)) + [0.0]

def hsic(x, y):
    import openturns as ot
    d = x.shape[1]
    X, Y = ot.Sample(x), ot.Sample(y)
    models = []
    for k in range(d + 1):
        col = x[:, k:k + 1] if k < d else y
        scale = np.median(cdist(col[:2000], col[:2000]))
        m = ot.SquaredExponential(1)
        m.setScale([scale])
        models.append(m)
    est = ot.HSICEstimatorGlobalSensitivity(models, X, Y, ot.HSICUStat())
    est.setPermutationSize(100)
    return np.array(est.getPValuesPermutation()), np.array(est.getHSICIndices())

print("Distance correlation with 100-permutation p-values, wall ms (median of %d)" % reps)
print("| function | n | ours 1 thread | ours all | NumPy ref | ref/ours all | OpenTURNS HSIC | HSIC/ours all |"
      " max rel diff | ranking ok (T > 0.01) | dummy p (ours) | dummy p (HSIC) |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
for function in (0, 1):
    names = "Ishigami" if function == 0 else "g-function"
    d = 4 if function == 0 else 9
    T = total_indices(function)
    for n in (1000, 5000, 10000, 50000):
        all_t = ours.get(("dc", function, n, 0))
        if all_t is None:
            continue
        one = ours.get(("dc", function, n, 1))
        tag = "%d_%d_1" % (function, n)
        x, y = load("x_" + tag + ".f64", d), load("y_" + tag + ".f64", 1)
        r, p = np.fromfile(os.path.join(work, "r_" + tag + ".f64")), np.fromfile(os.path.join(work, "p_" + tag + ".f64"))
        ref_t = diff = "-"
        if n <= 10000:
            runs = 1 if n > 5000 else min(reps, 3)
            t, ref = timed(lambda: [dcor2(x[:, k:k + 1], y) for k in range(d)], runs)
            diff = "%.1e" % max(abs(r[k] - ref[k]) / abs(ref[k]) for k in range(d))
            ref_t = "%.0f | %.1f" % (t, t / all_t)
        else:
            ref_t = "- | -"
        hs_t, hs_p = "- | -", "-"
        if n <= 5000:
            t, (pv, _) = timed(lambda: hsic(x, y), 1)
            hs_t, hs_p = "%.0f | %.1f" % (t, t / all_t), "%.2f" % pv[-1]
        important = [k for k in range(d) if T[k] > 0.01]
        order_ours = sorted(important, key=lambda k: -r[k])
        order_true = sorted(important, key=lambda k: -T[k])
        print("| %s | %d | %s | %.0f | %s | %s | %s | %s | %.2f | %s |" % (
            names, n, "%.0f" % one if one else "-", all_t, ref_t, hs_t, diff, order_ours == order_true, p[-1], hs_p))

x, y = load("mi_x.f64", 1)[:, 0], load("mi_y.f64", 1)[:, 0]
out = np.fromfile(os.path.join(work, "mi_out.f64"))
def mi_numpy():
    h, _, _ = np.histogram2d(x, y, bins=32)
    p = h / len(x)
    px, py = p.sum(axis=1), p.sum(axis=0)
    nz = p > 1e-12
    return (p[nz] * np.log(p[nz] / np.outer(px, py)[nz])).sum()
t, mi = timed(mi_numpy, reps)
print()
print("Mutual information, n = 10^6, 32 x 32 bins, wall ms (median of %d)" % reps)
print("| ours 1 thread | ours all | NumPy histogram2d | NumPy/ours all | rel diff |")
print("|---|---|---|---|---|")
print("| %.1f | %.1f | %.1f | %.1f | %.1e |" % (ours[("mi", 1000000, 1)], ours[("mi", 1000000, 0)], t,
                                             t / ours[("mi", 1000000, 0)], abs(out[0] - mi) / abs(mi)))
PYEOF
