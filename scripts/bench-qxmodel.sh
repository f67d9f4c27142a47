#!/usr/bin/env bash
# Runs qxmodel's evaluation benchmark and puts scikit-learn beside it: a
# GaussianProcessRegressor with a fixed RBF kernel fitted to the same training data,
# predict (and predict with return_std) at the same 10^5 points in batches of 10^4, for
# n = 200 and 1000 and d = 6 and 8. Prints the points per second of each and the ratios of
# qxmodel point by point and of anvil's batch to scikit-learn's prediction, on one thread
# (scikit-learn on one thread; qxmodel's point calls run on the caller's thread) and on all
# threads (scikit-learn and anvil's batch on all), and the accuracy estimate's time per
# point beside one read of the factor's bytes.
#   scripts/bench-qxmodel.sh [build-dir]
# Without a build directory it builds the release preset's benchmark first. scikit-learn
# (python3-sklearn) is installed here, for the benchmark only; it runs on the system's
# OpenBLAS, loaded by path, with OPENBLAS_NUM_THREADS and OMP_NUM_THREADS set to the
# thread count of the row (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
if [ -z "$build" ]; then
  bash scripts/build.sh release qxmodel_eval_bench
  build=build/release
fi
bench="$build/bench/qxmodel/qxmodel_eval_bench"
py=/usr/bin/python3
if ! "$py" -c "import sklearn" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-sklearn >/dev/null
fi
# shellcheck source=scripts/bench-scipy-setup.sh
source scripts/bench-scipy-setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)
echo "bench-qxmodel: $all processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
QXMODEL_BENCH_DATA="$work" "$bench"
"$bench" --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
# scikit-learn in a process per thread count, numpy at its best kernel (the OpenBLAS
# overrides of this machine are dropped here only).
for t in 1 "$all"; do
  peer_at "$t"
  "${peer_cmd[@]}" "$py" - "$work" "$t" >>"$work/sklearn.jsonl" <<'PYEOF'
import json, os, sys, time
import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF

work, threads = sys.argv[1], int(sys.argv[2])
load = lambda name, d: np.fromfile(os.path.join(work, name), dtype=np.float64).reshape(-1, d)
for n in (200, 1000):
    for d in (6, 8):
        stem = "n%d_d%d" % (n, d)
        x, y, p = load(stem + "_x.bin", d), load(stem + "_y.bin", 1).ravel(), load(stem + "_points.bin", d)
        model = GaussianProcessRegressor(kernel=RBF(length_scale=1.0), alpha=1e-6, optimizer=None).fit(x, y)
        for accuracy in (0, 1):
            start = time.perf_counter()
            for i in range(0, len(p), 10000):
                model.predict(p[i:i + 10000], return_std=bool(accuracy))
            print(json.dumps({"n": n, "d": d, "accuracy": accuracy, "threads": threads,
                              "points/s": len(p) / (time.perf_counter() - start)}))
PYEOF
done
"$py" - "$work" "$all" <<'PYEOF'
import json, os, re, sys
work, all_threads = sys.argv[1], int(sys.argv[2])
ours, factor = {}, {}
for b in json.load(open(os.path.join(work, "out.json")))["benchmarks"]:
    m = re.match(r"BM_(\w+)/n:(\d+)/d:(\d+)/accuracy:(\d)(?:/all_threads:(\d))?", b["run_name"])
    if m:
        key = (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5) or 0))
        ours[key] = b["points/s"]
    m = re.match(r"BM_QxModelEstimate/n:(\d+)/d:(\d+)", b["run_name"])
    if m:
        factor[("estimate", int(m.group(1)), int(m.group(2)))] = b["us/point"]
    m = re.match(r"BM_FactorRead/n:(\d+)", b["run_name"])
    if m:
        factor[("read", int(m.group(1)))] = b["us/read"]
sk = {}
for line in open(os.path.join(work, "sklearn.jsonl")):
    r = json.loads(line)
    sk[(r["n"], r["d"], r["accuracy"], 1 if r["threads"] == 1 else all_threads)] = r["points/s"]
nan = float("nan")
print("Points per second, 10^5 points; ratios ours / scikit-learn at the same thread count")
print("| n | d | output | threads | scikit-learn | qxmodel point by point | anvil batch | qxmodel / sk | batch / sk |")
print("|---|---|---|---|---|---|---|---|---|")
for n in (200, 1000):
    for d in (6, 8):
        for accuracy in (0, 1):
            for t in (1, all_threads):
                s = sk.get((n, d, accuracy, t), nan)
                qx = ours.get(("QxModelPointByPoint", n, d, accuracy, 0), nan) if t == 1 else nan
                batch = ours.get(("AnvilBatch", n, d, accuracy, 0 if t == 1 else 1), nan)
                print("| %d | %d | %s | %d | %.0f | %s | %.0f | %s | %.2f |" % (
                    n, d, "F+AE" if accuracy else "F", t, s, "%.0f" % qx if t == 1 else "-", batch,
                    "%.2f" % (qx / s) if t == 1 else "-", batch / s))
print()
for (kind, *size), value in sorted(factor.items()):
    if kind == "estimate":
        read = factor.get(("read", size[0]), nan)
        print("accuracy estimate n = %d, d = %d: %.0f us a point, one read of the factor %.0f us (ratio %.2f)" % (
            size[0], size[1], value, read, value / read))
PYEOF
