#!/usr/bin/env bash
# Runs the dense-kernel benchmark (dgemm, dsyrk, Cholesky, dgemv against the reference
# BLAS/LAPACK and OpenBLAS, one thread and all threads) and prints GFLOP/s with ratios.
#   scripts/bench-kernels.sh [build-dir] [repetitions] [filter]
# Without a build directory it builds the release preset's benchmark first. Figures are
# medians over the repetitions (5 by default); the reference libraries are single-threaded,
# so their one-thread figure is the baseline on all threads too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-5}
filter=${3:-.}
if [ -z "$build" ]; then
  bash scripts/build.sh release linalg_bench
  build=build/release
fi
bench="$build/bench/linalg/linalg_bench"
if [ ! -x "$bench" ]; then
  echo "bench-kernels: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
echo "bench-kernels: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
echo "bench-kernels: load average afterwards $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 - "$out" <<'EOF'
import json, re, sys

# Medians of the repetitions; a single repetition reports its run alone.
rates, single = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    m = re.match(r"BM_(\w+)/n:(\d+)/impl:(\d)/allThreads:(\d)", b.get("run_name", ""))
    if not m or "GFLOP/s" not in b:
        continue
    key = (m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4)))
    if b.get("aggregate_name") == "median":
        rates[key] = b["GFLOP/s"]
    elif b.get("run_type") == "iteration":
        single[key] = b["GFLOP/s"]
for key, v in single.items():
    rates.setdefault(key, v)

def cell(v):
    return "-" if v is None else "%.1f" % v

def ratio(a, b):
    return "-" if a is None or b is None or b == 0 else "%.2f" % (a / b)

names = {"dgemm": "dgemm", "dsyrk": "dsyrk", "dpotrf": "Cholesky", "dgemv": "dgemv"}
print("GFLOP/s (medians); ratios are ours / theirs")
print("| kernel | n | threads | ours | reference | OpenBLAS | / reference | / OpenBLAS |")
print("|---|---|---|---|---|---|---|---|")
for kernel in ("dgemm", "dsyrk", "dpotrf", "dgemv"):
    for n in sorted({k[1] for k in rates if k[0] == kernel}):
        for allThreads in (0, 1):
            ours = rates.get((kernel, n, 0, allThreads))
            if ours is None:
                continue
            ref = rates.get((kernel, n, 1, 0))
            ob = rates.get((kernel, n, 2, allThreads))
            print("| %s | %d | %s | %s | %s | %s | %s | %s |" % (
                names[kernel], n, "all" if allThreads else "1", cell(ours), cell(ref), cell(ob),
                ratio(ours, ref), ratio(ours, ob)))
EOF
