#!/usr/bin/env bash
# Runs the design-measure benchmark and puts SciPy beside it on the same points:
# scipy.stats.qmc.discrepancy (the centered L2 discrepancy, its default) against our
# extreme discrepancy at n = 100, 1000, 10000 and d = 2, 5, 10, and the minimax, phi-p
# (p = 2) and potential measures at n = 10000 computed from SciPy's distances, each on one
# thread and on all (SciPy's functions with workers=1 and workers=-1), and the minimax
# measure as whole processes in turn (doe_minimax_cli against bench/doe/minimax_peer.py,
# the ratio pair by pair). Then the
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
minimax_cli="$bench_build/bench/doe/doe_minimax_cli"
[ -n "$build" ] || bash scripts/build.sh release doe_minimax_cli
[ -x "$minimax_cli" ] || { echo "bench-doe: $minimax_cli not found" >&2; exit 1; }
# Ours on one thread (one processor, one pool thread) and on all of them; SciPy's
# functions get the same: workers=1 and workers=-1 where they take workers.
ANVIL_BENCH_DOE_POINTS="$work" OMP_NUM_THREADS=1 taskset -c 0 "$bench" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/out1.json" --benchmark_out_format=json >/dev/null
"$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
"$py" - "$work" "$reps" "$request_bench" "$minimax_cli" bench/doe/minimax_peer.py <<'PYEOF'
import json, os, re, subprocess, sys, time
import numpy as np
from scipy.spatial import cKDTree
from scipy.spatial.distance import cdist
from scipy.stats import qmc

work, reps = sys.argv[1], int(sys.argv[2])
def read_ours(name):
    found = {}
    for b in json.load(open(os.path.join(work, name)))["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" and b.get("run_type") != "iteration":
            continue
        m = re.match(r"BM_(\w+)/n:(\d+)/d:(\d+)(?:/measure:(\d))?", b["run_name"])
        if m:
            key = (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4) or 0))
            found[key] = (b["real_time"], b["value"])
    return found

ours_by_threads = {1: read_ours("out1.json"), -1: read_ours("out.json")}
all_label = "all (%d)" % os.cpu_count()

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

print("Discrepancy, milliseconds (ours: median; SciPy: best of %d, workers=1 beside our one thread, workers=-1"
      " beside all); ratio = SciPy / ours" % reps)
print("| threads | n | d | ours ms | SciPy ms | ratio | ours (extreme) | SciPy (centered L2) |")
print("|---|---|---|---|---|---|---|---|")
for workers, label in ((1, "1"), (-1, all_label)):
    for n in (100, 1000, 10000):
        for d in (2, 5, 10):
            o = ours_by_threads[workers].get(("Discrepancy", n, d, 0))
            if o is None:
                continue
            x = points(n, d)
            t, v = timed(lambda: qmc.discrepancy(x, workers=workers))
            print("| %s | %d | %d | %.2f | %.2f | %.2f | %.6f | %.6f |" % (label, n, d, o[0], t, t / o[0], o[1], v))

def pair_sums(x, block=1000):
    # sum of d^-2 over the unordered pairs, block by block
    total = 0.0
    for i in range(0, len(x), block):
        dist = cdist(x[i:i + block], x[i:])
        dist = dist[np.triu_indices(dist.shape[0], 1, dist.shape[1])]  # later points only
        dist = np.maximum(dist, np.finfo(float).eps)
        total += np.sum(dist ** -2.0)
    return total

def minimax(x, workers):
    return float(np.max(cKDTree(x).query(x, k=2, workers=workers)[0][:, 1]))

names = {0: "minimax", 1: "phi-p (p = 2)", 2: "potential"}
funcs = {0: minimax, 1: lambda x, workers: pair_sums(x) ** 0.5, 2: lambda x, workers: pair_sums(x)}
print()
print("Measures at n = 10000, milliseconds; ratio = SciPy / ours; values relative difference. cKDTree gets")
print("workers=1 beside our one thread and workers=-1 beside all; the pair sums (cdist) run on one thread")
print("| threads | measure | d | ours ms | SciPy ms | ratio | ours | SciPy | rel. diff |")
print("|---|---|---|---|---|---|---|---|---|")
for workers, label in ((1, "1"), (-1, all_label)):
    for k in (0, 1, 2):
        for d in (2, 5, 10):
            o = ours_by_threads[workers].get(("Measure", 10000, d, k))
            if o is None:
                continue
            x = points(10000, d)
            t, v = timed(lambda: funcs[k](x, workers))
            print("| %s | %s | %d | %.2f | %.2f | %.2f | %.10g | %.10g | %.1e |"
                  % (label, names[k], d, o[0], t, t / o[0], o[1], v, abs(o[1] - v) / abs(v)))

# The minimax measure as whole processes in turn, ours (through the C interface) then
# cKDTree's script, on the same points file; each process reports the seconds of its
# call, and the ratio is taken pair by pair (the median of the pairs is printed).
def run_timed(command, env):
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), float(out[1])

print()
print("Minimax at n = 10000, whole processes in turn (%d pairs): ours then SciPy's cKDTree, medians;" % max(reps, 5))
print("ratio = SciPy / ours pair by pair, of the call alone and of the whole process")
print("| threads | d | ours ms | SciPy ms | ratio | ours process ms | SciPy process ms | process ratio | rel. diff |")
print("|---|---|---|---|---|---|---|---|---|")
for workers, label in ((1, "1"), (-1, all_label)):
    env = dict(os.environ)
    pin = []
    if workers == 1:
        env["OMP_NUM_THREADS"] = "1"
        pin = ["taskset", "-c", "0"]
    for d in (2, 5, 10):
        path = os.path.join(work, "points_10000_%d.f64" % d)
        pairs = []
        diff = 0.0
        for _ in range(max(reps, 5)):
            t0 = time.perf_counter()
            vo, to = run_timed(pin + [sys.argv[4], path, "10000", str(d)], env)
            t1 = time.perf_counter()
            vp, tp = run_timed(pin + [sys.executable, sys.argv[5], path, "10000", str(d), str(workers)], env)
            t2 = time.perf_counter()
            pairs.append((to, tp, t1 - t0, t2 - t1))
            diff = max(diff, abs(vo - vp) / abs(vp))
        med = lambda v: sorted(v)[len(v) // 2]
        print("| %s | %d | %.2f | %.2f | %.2f | %.1f | %.1f | %.2f | %.1e |"
              % (label, d, 1e3 * med([p[0] for p in pairs]), 1e3 * med([p[1] for p in pairs]),
                 med([p[1] / p[0] for p in pairs]), 1e3 * med([p[2] for p in pairs]),
                 1e3 * med([p[3] for p in pairs]), med([p[3] / p[2] for p in pairs]), diff))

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
