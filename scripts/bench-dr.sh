#!/usr/bin/env bash
# Runs the principal-component reduction beside scikit-learn on the same samples, each side
# as a whole command (bench/dr/dr_case for ours, bench/dr/peers.py for scikit-learn) run in
# turn (A B A B ...), ratios taken run by run:
#   - fit: QXDRBuilderAPIBuildByDim (k = 5, "PCA") beside PCA(n_components=5,
#     svd_solver="full").fit, on 10^4 and 10^5 points;
#   - batch: the model built on 10^4 points, then compression and decompression of 10^5
#     points (QXDRModelBatchCalc beside transform / inverse_transform);
# each on one thread and on all, with both reconstruction RMS. The samples: 50 components
# on a 5-dimensional linear manifold plus noise of 10^-3 (seed 7).
#   scripts/bench-dr.sh [--reps R] [build-dir]
# scikit-learn (python3-sklearn) is installed for the benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
reps=5 build=
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-dr dr_case "$build" dr sklearn.decomposition python3-sklearn
"$py" - "$bench" "$py" "$PWD/bench/dr/peers.py" "$work" "$reps" <<'PYEOF'
import os, re, statistics, subprocess, sys, time
import numpy as np

case, py, peers, work, reps = sys.argv[1:6]
reps = int(reps)


def sample(rows):
    rng = np.random.default_rng(7)
    basis = rng.standard_normal((5, 50))
    x = rng.standard_normal((rows, 5)) @ basis + 1e-3 * rng.standard_normal((rows, 50))
    path = os.path.join(work, "sample_%d.bin" % rows)
    with open(path, "wb") as f:
        f.write(np.array([rows, 50], dtype="<u8").tobytes())
        f.write(np.ascontiguousarray(x, dtype="<f8").tobytes())
    return path


def own(path):
    """The medians of the figures the command printed itself over its runs (warm-up
    dropped)."""
    text = open(path).read()
    times = [float(v) for v in re.findall(r"_ms=([0-9.]+)", text)][1:]
    rms = [float(v) for v in re.findall(r"rms=([0-9.eE+-]+)", text)]
    return statistics.median(times), rms[-1]


def pair(ours, theirs, env, label):
    """Both commands run in turn (A B A B ...), so that they see the same load; gives the
    figures each printed, a short report and the median of the pair-by-pair wall-time
    ratios ours / theirs."""
    a, b = os.path.join(work, label + "_a.txt"), os.path.join(work, label + "_b.txt")
    ratios, lines = [], []
    for p in (a, b):
        open(p, "w").close()
    for i in range(reps):
        walls = []
        for command, log in ((ours, a), (theirs, b)):
            with open(log, "a") as out:
                t0 = time.perf_counter()
                subprocess.run(command, shell=True, check=True, stdout=out, stderr=subprocess.STDOUT,
                               env=env, timeout=1800)
                walls.append(time.perf_counter() - t0)
        ratios.append(walls[0] / walls[1])
        lines.append("%s pair %d: %.3f s / %.3f s = %.3f\n" % (label, i + 1, walls[0], walls[1], ratios[-1]))
    return own(a), own(b), "".join(lines), "%.3f" % statistics.median(ratios)


rows = []
for kind, size in (("fit", 10000), ("fit", 100000), ("batch", 100000)):
    path = sample(size)
    for threads in ("1", "0"):
        env = dict(os.environ)
        if threads == "1":
            env.update(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
        ours = "%s %s %s %s" % (case, kind, path, threads)
        theirs = "%s %s %s %s" % (py, peers, kind, path)
        (ta, ra), (tb, rb), report, ratio = pair(ours, theirs, env, "%s_%d_%s" % (kind, size, threads))
        rows.append((kind, size, "1" if threads == "1" else "all", ta, tb, ra, rb, ratio))
        sys.stderr.write(report)
print("| case | points | threads | ours ms | scikit-learn ms | speed-up | ours RMS | scikit-learn RMS | rel. diff | whole-command ratio A/B |")
print("|---|---|---|---|---|---|---|---|---|---|")
for kind, size, threads, ta, tb, ra, rb, ratio in rows:
    print("| %s | %d | %s | %.2f | %.2f | %.2f | %.6g | %.6g | %.2g | %s |"
          % (kind, size, threads, ta, tb, tb / ta, ra, rb, abs(ra - rb) / rb, ratio))
PYEOF
