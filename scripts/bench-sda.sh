#!/usr/bin/env bash
# Runs the sensitivity-analysis benchmark against its peers on the same samples, each side
# as a whole command (bench/sda/sda_case for ours, bench/sda/peers.py for the peers) run in
# turn with the others (A B A B ...), ratios taken run by run:
#   - the distance correlations alone (one evaluation per input) beside a NumPy reference of
#     the O(n^2) formula (scipy.spatial.distance.cdist), with the largest relative difference;
#   - the correlations with 100-permutation p-values beside OpenTURNS
#     HSICEstimatorGlobalSensitivity (U-statistic, squared-exponential kernels with the
#     median-distance scale, 100 permutations), with the input ranking against the
#     closed-form total Sobol indices and the dummy input's p-value;
#   - the mutual information of 10^6 points in 32 x 32 bins beside numpy.histogram2d.
# Samples: Ishigami (d = 3, inputs on [-pi, pi]) and the Sobol g-function (d = 8, a = (0, 1,
# 4.5, 9, 99, 99, 99, 99)), each with one dummy input that the function ignores.
#   scripts/bench-sda.sh [--large] [--seeds] [--jobs N] [--reps R] [build-dir]
# Default sizes n = 1000, 5000 and 10^4 (the NumPy reference up to 5000, HSIC at 1000 only,
# one run: about 4 minutes for Ishigami and 10 for the g-function on this class of machine).
# --large adds ours at 5 * 10^4, the NumPy reference at 10^4 and HSIC at 5000 and 10^4: HSIC
# grows faster than n^3 (at n = 2000 one permutation alone takes about a minute), so its large
# sizes run for days. --seeds adds the study over seeds 1 ... 10 at n = 1000 (ours and HSIC:
# whether every input whose total index exceeds 0.01 is ranked right and whether the dummy
# p-value is at least 0.05), the HSIC runs N at a time (--jobs, default 4). --reps: runs of
# each command (default 5; the peers' slow cases run fewer, as printed). Each table gives the
# medians of the whole commands and, in parentheses, of the computation the command reports
# itself (file reading and start-up excluded). SciPy (python3-scipy) and OpenTURNS
# (python3-openturns) are installed for the benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
large=0 seeds=0 jobs=4 reps=5 build=
while [ $# -gt 0 ]; do
  case $1 in
    --large) large=1 ;;
    --seeds) seeds=1 ;;
    --jobs) jobs=$2; shift ;;
    --reps) reps=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-sda sda_case "$build" sda
if ! "$py" -c "import openturns" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-openturns >/dev/null
fi
"$py" - "$bench" "$py" "$PWD/bench/sda/peers.py" "$work" "$large" "$seeds" "$jobs" "$reps" <<'PYEOF'
import concurrent.futures, os, re, statistics, subprocess, sys, time
import numpy as np

case, py, peers, work = sys.argv[1:5]
large, seeds, jobs, reps = (int(v) for v in sys.argv[5:9])
names = {0: "Ishigami", 1: "g-function"}
inputs = {0: 4, 1: 9}


def run(cmd):
    """Wall ms of the whole command and the ms its own line reports."""
    t = time.perf_counter()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    wall = (time.perf_counter() - t) * 1e3
    own = [float(v) for v in re.findall(r"_ms=([0-9.]+)", out)]
    return wall, sum(own)


def rotate(commands, runs):
    """The commands run in turn, runs rounds: per command the medians of wall and own ms,
    and the per-round wall times for ratios."""
    rounds = [[run(c) for c in commands] for _ in range(runs)]
    per = []
    for k in range(len(commands)):
        walls, owns = [r[k][0] for r in rounds], [r[k][1] for r in rounds]
        per.append({"wall": statistics.median(walls), "own": statistics.median(owns), "walls": walls})
    return per


def ratio(slow, fast):
    return statistics.median(s / f for s, f in zip(slow["walls"], fast["walls"]))


def ms(v):
    return "%.0f (%.0f)" % (v["wall"], v["own"]) if v["wall"] >= 100 else "%.1f (%.1f)" % (v["wall"], v["own"])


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


def ranked(function, measure):
    T = total_indices(function)
    important = [k for k in range(len(T)) if T[k] > 0.01]
    return sorted(important, key=lambda k: -measure[k]) == sorted(important, key=lambda k: -T[k])


def sample(function, n, seed):
    prefix = os.path.join(work, "s%d_%d_%d" % (function, n, seed))
    if not os.path.exists(prefix + ".y"):
        subprocess.run([case, "sample", str(function), str(n), str(seed), prefix], check=True)
    return prefix


def ours(prefix, function, threads, perms):
    return [case, "correlate", prefix, str(function), str(threads), str(perms)]


sizes = [1000, 5000, 10000] + ([50000] if large else [])
print("Distance correlations alone, ms: whole command (its computation); ratios are the reference's time over ours,"
      " run by run")
print("| function | n | runs | ours 1 thread | ours all threads | NumPy reference | reference / ours 1 |"
      " reference / ours all | largest relative difference |")
print("|---|---|---|---|---|---|---|---|---|")
for function in (0, 1):
    for n in sizes:
        prefix = sample(function, n, 1)
        with_ref = n <= (10000 if large else 5000)
        runs = reps if n <= 1000 else max(1, min(reps, 3)) if n <= 5000 else 1
        cmds = [ours(prefix, function, 1, 0), ours(prefix, function, 0, 0)]
        if with_ref:
            cmds.append([py, peers, "dcor", prefix, str(inputs[function])])
        if n > 10000:
            cmds = cmds[1:]
        t = rotate(cmds, runs)
        if n > 10000:
            t.insert(0, None)
        r = np.fromfile(prefix + ".r")
        cells = ["-" if v is None else ms(v) for v in t[:2]]
        if with_ref:
            ref = np.fromfile(prefix + ".ref")
            diff = max(abs(r[k] - ref[k]) / abs(ref[k]) for k in range(len(r)))
            print("| %s | %d | %d | %s | %s | %s | %.1f | %.1f | %.1e |" % (
                names[function], n, runs, cells[0], cells[1], ms(t[2]),
                ratio(t[2], t[0]) if t[0] else float("nan"), ratio(t[2], t[1]), diff))
        else:
            print("| %s | %d | %d | %s | %s | - | - | - | - |" % (names[function], n, runs, cells[0], cells[1]))

print()
print("Correlations with 100-permutation p-values, ms: whole command (its computation); HSIC / ours run by run;"
      " ranking of the inputs whose total index exceeds 0.01 and the dummy input's p-value, ours / HSIC")
print("| function | n | runs | ours 1 thread | ours all threads | OpenTURNS HSIC | HSIC / ours all | ranking |"
      " dummy p |")
print("|---|---|---|---|---|---|---|---|---|")
hsic_sizes = [1000] + ([5000, 10000] if large else [])
for function in (0, 1):
    for n in sizes:
        prefix = sample(function, n, 1)
        d = inputs[function]
        cmds = [ours(prefix, function, 0, 100)]
        if n <= 10000:
            cmds.insert(0, ours(prefix, function, 1, 100))
        with_hsic = n in hsic_sizes
        if with_hsic:
            cmds.append([py, peers, "hsic", prefix, str(d), "100"])
        runs = 1 if with_hsic or n > 5000 else max(1, min(reps, 3))
        t = rotate(cmds, runs)
        if n > 10000:
            t.insert(0, None)
        r, p = np.fromfile(prefix + ".r"), np.fromfile(prefix + ".p")
        one = "-" if t[0] is None else ms(t[0])
        if with_hsic:
            hp, hi = np.fromfile(prefix + ".hsic_p"), np.fromfile(prefix + ".hsic_i")
            print("| %s | %d | %d | %s | %s | %s | %.0f | %s / %s | %.2f / %.2f |" % (
                names[function], n, runs, one, ms(t[1]), ms(t[2]), ratio(t[2], t[1]),
                ranked(function, r), ranked(function, hi), p[-1], hp[-1]))
        else:
            print("| %s | %d | %d | %s | %s | - | - | %s / - | %.2f / - |" % (
                names[function], n, runs, one, ms(t[1]), ranked(function, r), p[-1]))

if seeds:
    print()
    print("Seeds 1 ... 10 at n = 1000, 100 permutations: seeds with every input of total index above 0.01 ranked"
          " right, and with the dummy p-value at least 0.05")
    print("| function | ours: ranking | HSIC: ranking | ours: dummy p >= 0.05 | HSIC: dummy p >= 0.05 |")
    print("|---|---|---|---|---|")
    for function in (0, 1):
        d = inputs[function]
        prefixes = [sample(function, 1000, seed) for seed in range(1, 11)]
        for prefix in prefixes:
            run(ours(prefix, function, 0, 100))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            list(pool.map(lambda pr: run([py, peers, "hsic", pr, str(d), "100"]), prefixes))
        rank_ours = sum(ranked(function, np.fromfile(pr + ".r")) for pr in prefixes)
        rank_hsic = sum(ranked(function, np.fromfile(pr + ".hsic_i")) for pr in prefixes)
        dummy_ours = sum(np.fromfile(pr + ".p")[-1] >= 0.05 for pr in prefixes)
        dummy_hsic = sum(np.fromfile(pr + ".hsic_p")[-1] >= 0.05 for pr in prefixes)
        print("| %s | %d of 10 | %d of 10 | %d of 10 | %d of 10 |" % (
            names[function], rank_ours, rank_hsic, dummy_ours, dummy_hsic))

prefix = os.path.join(work, "mi")
subprocess.run([case, "entropy-sample", "1000000", prefix], check=True)
t = rotate([[case, "entropy", prefix, "1"], [case, "entropy", prefix, "0"], [py, peers, "mi", prefix]], reps)
mi, ref = np.fromfile(prefix + ".mi")[0], np.fromfile(prefix + ".ref_mi")[0]
print()
print("Mutual information, n = 10^6, 32 x 32 bins, ms: whole command (its computation); ratios run by run")
print("| ours 1 thread | ours all threads | NumPy histogram2d | NumPy / ours 1 | NumPy / ours all |"
      " computation: NumPy / ours all | relative difference |")
print("|---|---|---|---|---|---|---|")
print("| %s | %s | %s | %.1f | %.1f | %.1f | %.1e |" % (ms(t[0]), ms(t[1]), ms(t[2]), ratio(t[2], t[0]),
                                                     ratio(t[2], t[1]), t[2]["own"] / t[1]["own"],
                                                     abs(mi - ref) / abs(ref)))
PYEOF
