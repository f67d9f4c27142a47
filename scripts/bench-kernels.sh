#!/usr/bin/env bash
# Runs the dense-kernel benchmark (dgemm, dsyrk, Cholesky, dgemv against the reference
# BLAS/LAPACK and OpenBLAS, one thread and all threads) and prints GFLOP/s with ratios,
# then the factorizations against OpenBLAS's LAPACK (lapack_openblas_bench) and against
# the reference LAPACK (lapack_bench), and the triangular solves of the C interface
# (QXUtilsDTRSM, QXUtilsDTRSV) against OpenBLAS's CBLAS (trsm_bench).
#   scripts/bench-kernels.sh [build-dir] [repetitions] [filter]
# Without a build directory it builds the release preset's benchmarks first. Figures are
# medians over the repetitions (5 by default); the reference libraries are single-threaded,
# so their one-thread figure is the baseline on all threads too. The filter applies to
# the kernel benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-5}
filter=${3:-.}
if [ -z "$build" ]; then
  bash scripts/build.sh release linalg_bench lapack_bench lapack_openblas_bench trsm_bench
  build=build/release
fi
bench="$build/bench/linalg/linalg_bench"
if [ ! -x "$bench" ]; then
  echo "bench-kernels: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
  exit 1
fi
out=$(mktemp)
lapackOut=$(mktemp)
refOut=$(mktemp)
trsmOut=$(mktemp)
trap 'rm -f "$out" "$lapackOut" "$refOut" "$trsmOut"' EXIT
echo "bench-kernels: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bench" --benchmark_filter="$filter" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
lapack="$build/bench/lapack/lapack_openblas_bench"
reference="$build/bench/lapack/lapack_bench"
if [ -x "$lapack" ]; then
  "$lapack" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$lapackOut" --benchmark_out_format=json >/dev/null
fi
if [ -x "$reference" ]; then
  "$reference" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$refOut" --benchmark_out_format=json >/dev/null
fi
trsm="$build/bench/linalg/trsm_bench"
if [ -x "$trsm" ]; then
  "$trsm" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
    --benchmark_out="$trsmOut" --benchmark_out_format=json >/dev/null
fi
echo "bench-kernels: load average afterwards $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 - "$out" "$lapackOut" "$refOut" "$trsmOut" <<'EOF'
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

def load(path):
    try:
        return json.load(open(path))["benchmarks"]
    except (OSError, ValueError, KeyError):
        return []

def median(b):
    # The median of the repetitions, or a single repetition's run.
    return b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and "aggregate_name" not in b)

# The factorizations against OpenBLAS's LAPACK, both in this process.
ops = ["dgeqrf", "dgeqp3", "dpotrf + solve", "dsyev, no vectors", "dgesvd, no vectors"]
lap = {}
for b in load(sys.argv[2]):
    m = re.match(r"BM_Lapack/op:(\d)/n:(\d+)/impl:(\d)/allThreads:(\d)", b.get("run_name", ""))
    if m and "GFLOP/s" in b and median(b):
        lap[tuple(int(g) for g in m.groups())] = b["GFLOP/s"]
if lap:
    print()
    print("Factorizations against OpenBLAS's LAPACK, GFLOP/s (medians)")
    print("| operation | n | threads | ours | OpenBLAS | ours / OpenBLAS |")
    print("|---|---|---|---|---|---|")
    for op in range(len(ops)):
        for n in sorted({k[1] for k in lap if k[0] == op}):
            for allThreads in (0, 1):
                ours, ob = lap.get((op, n, 0, allThreads)), lap.get((op, n, 1, allThreads))
                if ours is None and ob is None:
                    continue
                print("| %s | %d | %s | %s | %s | %s |" % (ops[op], n, "all" if allThreads else "1", cell(ours),
                                                          cell(ob), ratio(ours, ob)))

# The factorizations against the reference LAPACK, times in ms (the reference runs on
# one thread, ours on the pool).
ref = {}
for b in load(sys.argv[3]):
    m = re.match(r"BM_(\w+?)_(Anvil|Reference)/(\d+)(?:/(\d))?/", b.get("run_name", ""))
    if m and median(b):
        ref[(m.group(1), int(m.group(3)), m.group(4) or "-", m.group(2))] = b["real_time"]
if ref:
    print()
    print("Factorizations against the reference LAPACK, ms (medians); ratio is reference / ours")
    print("| operation | n | variant | ours | reference | reference / ours |")
    print("|---|---|---|---|---|---|")
    for (op, n, variant, impl) in sorted(ref):
        if impl != "Anvil":
            continue
        ours = ref[(op, n, variant, impl)]
        theirs = ref.get((op, n, variant, "Reference"), ref.get((op, n, "-", "Reference")))
        print("| %s | %d | %s | %s | %s | %s |" % (op, n, variant, cell(ours), cell(theirs), ratio(theirs, ours)))

# The triangular solves of the C interface against OpenBLAS, both in one process.
trs = {}
for b in load(sys.argv[4]):
    m = re.match(r"BM_qx(trsm|trsv)/n:(\d+)/side:(\d+)/uplo:(\d+)/impl:(\d)/allThreads:(\d)", b.get("run_name", ""))
    if m and "GFLOP/s" in b and median(b):
        trs[(m.group(1),) + tuple(int(g) for g in m.groups()[1:])] = b
if trs:
    rate = lambda b: None if b is None else b["GFLOP/s"]
    print()
    print("Triangular solves of the C interface against OpenBLAS's CBLAS, row-major, no transpose, GFLOP/s (medians);")
    print("the difference is the largest |ours - OpenBLAS| / (1 + |OpenBLAS|) over the result")
    print("| function | n | side | uplo | threads | ours | OpenBLAS | ours / OpenBLAS | difference |")
    print("|---|---|---|---|---|---|---|---|---|")
    for key in sorted(k for k in trs if k[4] == 0):
        fn, n, side, uplo, _, threads = key
        ours, ob = trs[key], trs.get((fn, n, side, uplo, 2, threads))
        print("| %s | %d | %s | %s | %s | %s | %s | %s | %.1e |" % (
            "QXUtilsDTRSM" if fn == "trsm" else "QXUtilsDTRSV", n, {141: "left", 142: "right"}.get(side, "-"),
            "lower" if uplo == 122 else "upper", "all" if threads else "1", cell(rate(ours)), cell(rate(ob)),
            ratio(rate(ours), rate(ob)), ours.get("relDiff", float("nan"))))
EOF
