#!/usr/bin/env bash
# Runs the descent benchmark (bench/opt/descent) and puts its linear programs beside
# SciPy's linprog with the HiGHS method on the same programs, written out by the benchmark.
#   scripts/bench-opt-descent.sh [build-dir]
# Without a build directory it builds the release preset's benchmark first. SciPy
# (python3-scipy) is installed here, for the benchmark only. Times are per call in ms:
# ours the medians of Google Benchmark's repetitions, pinned to one processor; HiGHS's the
# median of 30 solves of each program (read once) in one process, pinned to one processor
# and on the system's OpenBLAS at one thread (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-descent opt_descent_bench "${1:-}" opt/descent
"$bench" --write-lp="$work"
taskset -c 0 "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
cat >"$work/highs.py" <<'PY'
import sys, time, glob, os, statistics
import numpy as np
from scipy.optimize import linprog
from scipy.sparse import csr_matrix

def read(path):
    with open(path) as f:
        lines = f.read().split("\n")
    n, m = map(int, lines[0].split())
    c = np.array(list(map(float, lines[1].split())))
    lo = [float(v) for v in lines[2].split()]
    hi = [float(v) for v in lines[3].split()]
    rows, cols, vals, ub = [], [], [], []
    for i in range(m):
        parts = lines[4 + i].split()
        ub.append(float(parts[1]))
        k = int(parts[2])
        for e in range(k):
            rows.append(i); cols.append(int(parts[3 + 2 * e])); vals.append(float(parts[4 + 2 * e]))
    A = csr_matrix((vals, (rows, cols)), shape=(m, n))
    bounds = [(None if l == float("-inf") else l, None if h == float("inf") else h) for l, h in zip(lo, hi)]
    return c, A, np.array(ub), bounds

for path in sorted(glob.glob(os.path.join(sys.argv[1], "lp_*.txt"))):
    c, A, ub, bounds = read(path)
    times = []
    for _ in range(30):
        t0 = time.perf_counter()
        res = linprog(c, A_ub=A, b_ub=ub, bounds=bounds, method="highs")
        times.append(time.perf_counter() - t0)
    name = os.path.basename(path)[3:-4]
    print(f"{name} {statistics.median(times) * 1e3:.4f} {res.fun:.12g}")
PY
peer_at 1
taskset -c 0 "${peer_cmd[@]}" "$py" "$work/highs.py" "$work" >"$work/highs.txt"
"$py" - "$work/ours.csv" "$work/highs.txt" <<'PY'
import csv, sys
ours = {}
for row in csv.reader(open(sys.argv[1])):
    if len(row) < 4 or not row[0].endswith("_median"):
        continue
    name = row[0].split("/")
    kind = name[0].replace("BM_", "")
    n = name[1].split(":")[1]
    sparse = "sparse" if name[2].split(":")[1].startswith("1") else "dense"
    ours[(kind, n, sparse)] = float(row[2]) / 1e6 if row[4] == "ns" else float(row[2])
highs = {}
for line in open(sys.argv[2]):
    name, ms, fun = line.split()
    n, sparse = name.split("_")
    highs[(n, sparse)] = (float(ms), float(fun))
print("| n | rows | compute ms | its LP (Clp) ms | Clp share | estimate ms | HiGHS ms | LP ÷ HiGHS | compute ÷ LP |")
print("|---|---|---|---|---|---|---|---|---|")
for n in ("10", "100", "1000"):
    for sparse in ("dense", "sparse"):
        c = ours.get(("DescentCompute", n, sparse))
        lp = ours.get(("DescentLP", n, sparse))
        e = ours.get(("OptimalEstimate", n, sparse))
        h = highs.get((n, sparse), (float("nan"), 0))[0]
        print(f"| {n} {sparse} | {int(n)//2} | {c:.4f} | {lp:.4f} | {lp/c:.2f} | {e:.4f} | {h:.4f} | {lp/h:.2f} | {c/lp:.2f} |")
PY
