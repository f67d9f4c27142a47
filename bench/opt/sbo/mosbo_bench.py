"""Runs the expensive two-objective benchmark and prints its tables: for every case
(problem, dimension, budget) and seed, our runner (mosbo_anvil) and then each peer
(mosbo_peers.py), one whole command per run, in turn (ours, NSGA2, EGO_WS, ours, ...), each
command timed from its start to its end. Each run's first budget objective pairs give its
non-dominated set, measured by
  IGD  the mean distance from 1000 points of the analytic front (evenly spaced in f1) to the
       nearest point of the set (smaller is better);
  HV   the area the set dominates within the reference point (0.4, 0.4) for the parabolas,
       (1.1, 1.1) for ZDT1 and ZDT2 (larger is better).
Per case and runner: the median IGD and HV over the seeds, the median values used and the
median whole-command time; the ratio of the times ours / peer is taken pair by pair (same case
and seed) and its median reported. The goal: a smaller median IGD than the best peer's.
    python3 mosbo_bench.py BUILD-DIR SEEDS THREADS-TEXT PIN... -- CASE...
CASE is PROBLEM:N:BUDGET (ZDT1:2:60); PIN the command prefix that pins the runs (may be empty)."""
import math
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
build, seeds, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3]
split = sys.argv.index("--")
pin, cases = sys.argv[4:split], [c.split(":") for c in sys.argv[split + 1:]]
ours = os.path.join(build, "bench", "opt", "sbo", "mosbo_anvil")
peers = ["NSGA2", "EGO_WS"]
runners = ["ours"] + peers
# The peers' command prefix (scripts/bench-scipy-setup.sh): the system's OpenBLAS, loaded by
# path, at the thread count of the run.
peer = os.environ["ANVIL_BENCH_PEER_PREFIX"].split()


def front(problem):
    pts = []
    for i in range(1000):
        t = i / 999.0
        if problem == "PARABOLAS":
            x = 0.2 + 0.6 * t
            pts.append(((x - 0.2) ** 2, (x - 0.8) ** 2))
        elif problem == "ZDT1":
            pts.append((t, 1 - math.sqrt(t)))
        else:
            pts.append((t, 1 - t * t))
    return pts


def nondominated(points):
    keep = []
    for p in points:
        if any(q[0] <= p[0] and q[1] <= p[1] and q != p for q in points):
            continue
        if p not in keep:
            keep.append(p)
    return keep


def igd(problem, nd):
    if not nd:
        return float("inf")
    return statistics.fmean(min(math.hypot(a - p, b - q) for p, q in nd) for a, b in front(problem))


def hypervolume(problem, nd):
    r = (0.4, 0.4) if problem == "PARABOLAS" else (1.1, 1.1)
    pts = sorted(p for p in nd if p[0] < r[0] and p[1] < r[1])
    area, last = 0.0, r[1]
    for f1, f2 in pts:
        if f2 < last:
            area += (r[0] - f1) * (last - f2)
            last = f2
    return area


def run(cmd, env=None):
    t = time.perf_counter()
    p = subprocess.run(pin + cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env, check=False)
    ms = (time.perf_counter() - t) * 1e3
    lines = [l.split("\t") for l in p.stdout.splitlines() if l.strip()]
    if p.returncode != 0 or len(lines) != 1:
        return None, ms
    return lines[0], ms


results, failures = {}, []
for problem, n, budget in cases:
    for seed in range(1, seeds + 1):
        for key in runners:
            if key == "ours":
                cmd, env = [ours, problem, n, budget, str(seed)], None
            else:
                cmd, env = peer + ["/usr/bin/python3", os.path.join(here, "mosbo_peers.py"), key, problem, n, budget,
                                  str(seed)], None
            row, ms = run(cmd, env)
            if row is None:
                failures.append("%s %s:%s:%s seed %d" % (key, problem, n, budget, seed))
                continue
            pts = [tuple(float(v) for v in pair.split(",")) for pair in row[9].split(";") if pair] \
                if len(row) > 9 else []
            nd = nondominated(pts)
            results[(problem, n, budget, seed, key)] = (igd(problem, nd), hypervolume(problem, nd), int(row[6]), ms,
                                                        len(nd))
        print("mosbo-bench: %s:%s:%s seed %d done" % (problem, n, budget, seed), file=sys.stderr, flush=True)

print("Expensive two-objective problems, %d seeds per case, %s" % (seeds, threads))
print("%-16s %-7s %10s %10s %7s %6s %10s %10s" % ("case", "runner", "IGD", "HV", "values", "front", "ms",
                                                   "ours/peer"))
goals = []
for problem, n, budget in cases:
    name = "%s n=%s B=%s" % (problem, n, budget)
    med = {}
    for key in runners:
        rs = [results[(problem, n, budget, s, key)] for s in range(1, seeds + 1)
              if (problem, n, budget, s, key) in results]
        if not rs:
            continue
        ratio = ""
        if key != "ours":
            pairs = [results[(problem, n, budget, s, "ours")][3] / results[(problem, n, budget, s, key)][3]
                     for s in range(1, seeds + 1)
                     if (problem, n, budget, s, "ours") in results and (problem, n, budget, s, key) in results]
            ratio = "%.2f" % statistics.median(pairs) if pairs else ""
        med[key] = statistics.median(r[0] for r in rs)
        print("%-16s %-7s %10.4g %10.4g %7.0f %6.0f %10.0f %10s" % (
            name, key, med[key], statistics.median(r[1] for r in rs), statistics.median(r[2] for r in rs),
            statistics.median(r[4] for r in rs), statistics.median(r[3] for r in rs), ratio))
    best = min((med[k], k) for k in peers if k in med) if any(k in med for k in peers) else None
    if "ours" in med and best:
        goals.append("%s: ours IGD %.4g, best peer %s %.4g: %s" % (
            name, med["ours"], best[1], best[0], "reached" if med["ours"] < best[0] else "NOT reached"))
print("Goal (smaller median IGD than the best peer at the same budget):")
for g in goals:
    print("  " + g)
for f in failures:
    print("failed: " + f)
