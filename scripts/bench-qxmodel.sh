#!/usr/bin/env bash
# Runs qxmodel's evaluation benchmark and puts scikit-learn beside it: a
# GaussianProcessRegressor with a fixed RBF kernel fitted to the same training data,
# predict (and predict with return_std) at the same 10^5 points, for n = 200 and 1000 and
# d = 6 and 8. Prints the points per second of each and the ratios of qxmodel point by
# point, and of anvil's batch on all threads, to scikit-learn's prediction.
#   scripts/bench-qxmodel.sh [build-dir]
# Without a build directory it builds the release preset's benchmark first. scikit-learn
# (python3-sklearn) is installed here, for the benchmark only.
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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "bench-qxmodel: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
QXMODEL_BENCH_DATA="$work" "$bench"
"$bench" --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
# numpy at its best kernel: the OpenBLAS overrides of this machine are dropped here only.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$py" - "$work" <<'PYEOF'
import json, os, re, sys, time
import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF

work = sys.argv[1]
ours = {}
for b in json.load(open(os.path.join(work, "out.json")))["benchmarks"]:
    m = re.match(r"BM_(\w+)/n:(\d+)/d:(\d+)/accuracy:(\d)(?:/all_threads:(\d))?", b["run_name"])
    if m:
        key = (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)), int(m.group(5) or 0))
        ours[key] = b["points/s"]

def load(name, d):
    return np.fromfile(os.path.join(work, name), dtype=np.float64).reshape(-1, d)

print("%-6s %-3s %-9s %14s %14s %14s %9s %9s" % ("n", "d", "output", "scikit-learn", "qxmodel", "anvil batch",
                                                  "qx/sk", "batch/sk"))
for n in (200, 1000):
    for d in (6, 8):
        stem = "n%d_d%d" % (n, d)
        x, y, p = load(stem + "_x.bin", d), load(stem + "_y.bin", 1).ravel(), load(stem + "_points.bin", d)
        model = GaussianProcessRegressor(kernel=RBF(length_scale=1.0), alpha=1e-6, optimizer=None).fit(x, y)
        for accuracy in (0, 1):
            start = time.perf_counter()
            model.predict(p, return_std=bool(accuracy))
            sk = len(p) / (time.perf_counter() - start)
            qx = ours.get(("QxModelPointByPoint", n, d, accuracy, 0), float("nan"))
            batch = ours.get(("AnvilBatch", n, d, accuracy, 1), float("nan"))
            print("%-6d %-3d %-9s %14.0f %14.0f %14.0f %9.2f %9.2f" % (n, d, "F+AE" if accuracy else "F", sk, qx, batch,
                                                                         qx / sk, batch / sk))
PYEOF
