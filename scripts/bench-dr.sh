#!/usr/bin/env bash
# Runs the principal-component reduction beside scikit-learn on the same samples, each side
# as a whole command (bench/dr/dr_case for ours, bench/dr/peers.py for scikit-learn) run in
# turn (A B A B ...), ratios taken run by run:
#   - fit: QXDRBuilderAPIBuildByDim (k = 5, "PCA") beside PCA(n_components=5,
#     svd_solver="full").fit, on 10^4 and 10^5 points;
#   - batch: the model built on 10^4 points, then compression and decompression of 10^5
#     points (QXDRModelBatchCalc beside transform / inverse_transform);
# each on one thread and on all, with both reconstruction RMS. The samples: 50 components
# on a 5-dimensional linear manifold plus noise of 10^-3 (seed 7). Then
#   - nlpca: "NLPCA" at k = 2 (QXDRBuilderAPIBuildByDim) beside KernelPCA (rbf kernel,
#     settings in bench/dr/peers.py) on 2000 points of a curved 2-dimensional manifold in
#     50 components (u, v uniform on [-1, 1]; u, v, u^2, uv, v^2/2, sin(pi u)/2,
#     cos(pi v)/2 through a fixed random map, plus noise of 10^-3), the reconstruction RMS
#     of 1000 held-out points and the fit time;
#   - fe: feature extraction from a blackbox of 20 inputs of which two act
#     (QXDRBuilderAPIBuildFEByBlackbox, budget 800) beside mutual_info_regression on 800
#     random points, over seeds 1 to 10: in how many seeds each finds both active inputs
#     as its two leading ones, and the time.
#   scripts/bench-dr.sh [--reps R] [--only pca|nlpca|fe] [build-dir]
# scikit-learn (python3-sklearn) is installed for the benchmark only; it runs on the system's
# OpenBLAS at the thread count of ours (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
reps=5 build= only=
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift ;;
    --only) only=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-dr dr_case "$build" dr sklearn.decomposition python3-sklearn
peer_exports
"$py" - "$bench" "$py" "$PWD/bench/dr/peers.py" "$work" "$reps" "$only" <<'PYEOF'
import os, re, statistics, subprocess, sys, time
import numpy as np

case, py, peers, work, reps, only = sys.argv[1:7]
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


def peer(threads):
    """The peer's command prefix: the system's OpenBLAS at the thread count of ours."""
    return os.environ["ANVIL_BENCH_PEER_ONE" if threads == "1" else "ANVIL_BENCH_PEER_ALL"]


def environment(threads):
    env = dict(os.environ)
    if threads == "1":
        env.update(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    return env


def linear():
    rows = []
    for kind, size in (("fit", 10000), ("fit", 100000), ("batch", 100000)):
        path = sample(size)
        for threads in ("1", "0"):
            ours = "%s %s %s %s" % (case, kind, path, threads)
            theirs = "%s %s %s %s %s" % (peer(threads), py, peers, kind, path)
            (ta, ra), (tb, rb), report, ratio = pair(ours, theirs, environment(threads),
                                                     "%s_%d_%s" % (kind, size, threads))
            rows.append((kind, size, "1" if threads == "1" else "all", ta, tb, ra, rb, ratio))
            sys.stderr.write(report)
    print("| case | points | threads | ours ms | scikit-learn ms | speed-up | ours RMS | scikit-learn RMS | rel. diff | whole-command ratio A/B |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for kind, size, threads, ta, tb, ra, rb, ratio in rows:
        print("| %s | %d | %s | %.2f | %.2f | %.2f | %.6g | %.6g | %.2g | %s |"
              % (kind, size, threads, ta, tb, tb / ta, ra, rb, abs(ra - rb) / rb, ratio))


def manifold(rows, seed):
    rng = np.random.default_rng(seed)
    u, v = rng.uniform(-1, 1, rows), rng.uniform(-1, 1, rows)
    g = np.stack([u, v, u * u, u * v, v * v / 2, np.sin(np.pi * u) / 2, np.cos(np.pi * v) / 2], axis=1)
    basis = np.random.default_rng(11).standard_normal((7, 50)) / np.sqrt(7)
    x = g @ basis + 1e-3 * rng.standard_normal((rows, 50))
    path = os.path.join(work, "manifold_%d_%d.bin" % (rows, seed))
    with open(path, "wb") as f:
        f.write(np.array(x.shape, dtype="<u8").tobytes())
        f.write(np.ascontiguousarray(x, dtype="<f8").tobytes())
    return path


def figures(path, name):
    return [float(v) for v in re.findall(name + r"=([0-9.eE+-]+)", open(path).read())]


def nonlinear():
    train, test = manifold(2000, 21), manifold(1000, 22)
    print("| threads | ours fit ms | KernelPCA fit ms | ours ÷ KernelPCA (fit) | ours held-out RMS | KernelPCA held-out RMS | whole-command ratio A/B |")
    print("|---|---|---|---|---|---|---|")
    for threads in ("1", "0"):
        ours = "%s nlpca %s %s %s" % (case, train, test, threads)
        theirs = "%s %s %s nlpca %s %s" % (peer(threads), py, peers, train, test)
        _, _, report, ratio = pair(ours, theirs, environment(threads), "nlpca_" + threads)
        sys.stderr.write(report)
        a, b = (os.path.join(work, "nlpca_%s_%s.txt" % (threads, s)) for s in "ab")
        fa, fb = statistics.median(figures(a, "fit_ms")), statistics.median(figures(b, "fit_ms"))
        print("| %s | %.1f | %.1f | %.2f | %.6g | %.6g | %s |" % ("1" if threads == "1" else "all", fa, fb, fa / fb,
              figures(a, "rms")[-1], figures(b, "rms")[-1], ratio))


def extraction():
    print("| threads | seeds found, ours | seeds found, mutual information | ours ms (median) | peer ms (median) | whole-command ratio A/B (median) |")
    print("|---|---|---|---|---|---|")
    for threads in ("1", "0"):
        found, times, ratios = [0, 0], [[], []], []
        for seed in range(1, 11):
            walls = []
            for side, command in enumerate(("%s fe %d %s" % (case, seed, threads), "%s %s %s fe %d" % (peer(threads), py, peers, seed))):
                t0 = time.perf_counter()
                out = subprocess.run(command, shell=True, check=True, capture_output=True, text=True,
                                     env=environment(threads), timeout=1800).stdout
                walls.append(time.perf_counter() - t0)
                m = re.search(r"fit_ms=([0-9.]+) active=(\d+),(\d+) found=(\d+),(\d+)", out)
                times[side].append(float(m.group(1)))
                found[side] += {m.group(2), m.group(3)} == {m.group(4), m.group(5)}
                sys.stderr.write("fe seed %d side %d: %s" % (seed, side, out))
            ratios.append(walls[0] / walls[1])
        print("| %s | %d / 10 | %d / 10 | %.1f | %.1f | %.3f |" % ("1" if threads == "1" else "all", found[0], found[1],
              statistics.median(times[0]), statistics.median(times[1]), statistics.median(ratios)))


if only in ("", "pca"):
    linear()
if only in ("", "nlpca"):
    nonlinear()
if only in ("", "fe"):
    extraction()
PYEOF
