#!/usr/bin/env bash
# Runs the design-measure benchmark and puts SciPy beside it on the same points:
# scipy.stats.qmc.discrepancy (the centered L2 discrepancy, its default) against our
# extreme discrepancy at n = 100, 1000, 10000 and d = 2, 5, 10, and the minimax, phi-p
# (p = 2) and potential measures at n = 10000 computed from SciPy's distances. Then the
# fixed cost of one design request: a Latin hypercube of 2 points in 1 variable through
# QXDoEGeneratorAPIBatch (doe_request_bench, median of 10^4 requests each timed alone, on
# one thread and on all of them) against qmc.LatinHypercube(d=1).random(2) timed the same
# way, the two in turn in each repetition; and 20,000 requests while another thread keeps
# replacing the watcher.
#   scripts/bench-doe.sh [build-dir] [repetitions]
# Without a build directory it builds the release preset's benchmark first. SciPy
# (python3-scipy) is installed here, for the benchmark only. The two discrepancies are
# different measures, so only their times compare; the measures' values must agree.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-doe doe_bench "$build"
request_bench="$bench_build/bench/doe/doe_request_bench"
[ -n "$build" ] || bash scripts/build.sh release doe_request_bench
[ -x "$request_bench" ] || { echo "bench-doe: $request_bench not found" >&2; exit 1; }
ANVIL_BENCH_DOE_POINTS="$work" "$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
"$py" - "$work" "$reps" "$request_bench" <<'PYEOF'
import json, os, re, subprocess, sys, time
import numpy as np
from scipy.spatial import cKDTree
from scipy.spatial.distance import cdist
from scipy.stats import qmc

work, reps = sys.argv[1], int(sys.argv[2])
ours = {}
for b in json.load(open(os.path.join(work, "out.json")))["benchmarks"]:
    if b.get("aggregate_name", "median") != "median" and b.get("run_type") != "iteration":
        continue
    m = re.match(r"BM_(\w+)/n:(\d+)/d:(\d+)(?:/measure:(\d))?", b["run_name"])
    if m:
        key = (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4) or 0))
        ours[key] = (b["real_time"], b["value"])

def points(n, d):
    return np.fromfile(os.path.join(work, "points_%d_%d.f64" % (n, d)), dtype=np.float64).reshape(n, d)

def timed(f):
    best, value = None, None
    for _ in range(reps):
        t = time.perf_counter()
        value = f()
        t = (time.perf_counter() - t) * 1e3
        best = t if best is None else min(best, t)
    return best, value

print("Discrepancy, milliseconds (ours: median; SciPy: best of %d); ratio = SciPy / ours" % reps)
print("| n | d | ours ms | SciPy ms | ratio | ours (extreme) | SciPy (centered L2) |")
print("|---|---|---|---|---|---|---|")
for n in (100, 1000, 10000):
    for d in (2, 5, 10):
        o = ours.get(("Discrepancy", n, d, 0))
        if o is None:
            continue
        x = points(n, d)
        t, v = timed(lambda: qmc.discrepancy(x, workers=-1))
        print("| %d | %d | %.2f | %.2f | %.2f | %.6f | %.6f |" % (n, d, o[0], t, t / o[0], o[1], v))

def pair_sums(x, block=1000):
    # sum of d^-2 over the unordered pairs, block by block
    total = 0.0
    for i in range(0, len(x), block):
        dist = cdist(x[i:i + block], x[i:])
        dist = dist[np.triu_indices(dist.shape[0], 1, dist.shape[1])]  # later points only
        dist = np.maximum(dist, np.finfo(float).eps)
        total += np.sum(dist ** -2.0)
    return total

def minimax(x):
    return float(np.max(cKDTree(x).query(x, k=2)[0][:, 1]))

names = {0: "minimax", 1: "phi-p (p = 2)", 2: "potential"}
funcs = {0: minimax, 1: lambda x: pair_sums(x) ** 0.5, 2: pair_sums}
print()
print("Measures at n = 10000, milliseconds; ratio = SciPy / ours; values relative difference")
print("| measure | d | ours ms | SciPy ms | ratio | ours | SciPy | rel. diff |")
print("|---|---|---|---|---|---|---|---|")
for k in (0, 1, 2):
    for d in (2, 5, 10):
        o = ours.get(("Measure", 10000, d, k))
        if o is None:
            continue
        x = points(10000, d)
        t, v = timed(lambda: funcs[k](x))
        print("| %s | %d | %.2f | %.2f | %.2f | %.10g | %.10g | %.1e |"
              % (names[k], d, o[0], t, t / o[0], o[1], v, abs(o[1] - v) / abs(v)))

def ours_requests(threads):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    out = subprocess.run([sys.argv[3], "10000", "20000"], env=env, check=True, capture_output=True, text=True).stdout
    median = float(re.search(r"median_us ([0-9.]+)", out).group(1))
    watcher = float(re.search(r"watcher_run \d+ total_s ([0-9.]+)", out).group(1))
    return median, watcher

def scipy_requests():
    times = []
    for _ in range(10000):
        t = time.perf_counter()
        qmc.LatinHypercube(d=1).random(2)
        times.append(time.perf_counter() - t)
    times.sort()
    return times[len(times) // 2] * 1e6

print()
print("One request of 2 points in 1 variable, microseconds (median of 10^4, each repetition ours then SciPy);")
print("ratio = SciPy / ours, pair by pair; the watcher run is 20,000 requests while another thread replaces the watcher")
print("| threads | rep | ours us | SciPy us | ratio | watcher run s |")
print("|---|---|---|---|---|---|")
for label, threads in (("1", 1), ("all (%d)" % os.cpu_count(), 0)):
    for r in range(reps):
        o, w = ours_requests(threads)
        sp = scipy_requests()
        print("| %s | %d | %.2f | %.2f | %.2f | %.3f |" % (label, r + 1, o, sp, sp / o, w))
PYEOF
