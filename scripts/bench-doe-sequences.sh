#!/usr/bin/env bash
# Runs the sequence benchmark (Sobol, Halton and Latin hypercube, 10^6 points in d = 10,
# through the techniques and end to end through the C functions) and puts
# scipy.stats.qmc's generators (Sobol and Halton unscrambled, LatinHypercube) beside it on
# the same machine, with the centered L2 discrepancy (scipy.stats.qmc.discrepancy) of the
# first points of both outputs, the same measure for both. The C rows read into a caller's
# fresh buffer from plain malloc, and from malloc with huge pages asked for (as NumPy makes
# the arrays SciPy fills). Ours runs on one thread and
# on all, SciPy's generators with one worker and with all (workers = -1) beside them.
#   scripts/bench-doe-sequences.sh [build-dir] [repetitions] [discrepancy-points]
# Without a build directory it builds the release preset's benchmark first. SciPy
# (python3-scipy) is installed here, for the benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
prefix=${3:-4096}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-doe-sequences doe_sequences_bench "$build"
# Ours on one thread (one processor, one pool thread), beside SciPy's generators on one
# worker; then ours on all processors, beside SciPy's on all.
ANVIL_BENCH_DOE_POINTS="$work" OMP_NUM_THREADS=1 taskset -c 0 "$bench" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/out1.json" --benchmark_out_format=json >/dev/null
"$bench" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null
"$py" - "$work" "$reps" "$prefix" <<'PYEOF'
import json, os, re, sys, time
import numpy as np
from scipy.stats import qmc

work, reps, prefix = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def read_ours(name):
    found = {}
    for b in json.load(open(os.path.join(work, name)))["benchmarks"]:
        if b.get("aggregate_name", "median") != "median" and b.get("run_type") != "iteration":
            continue
        m = re.match(r"BM_(\w+)/n:(\d+)/d:(\d+)", b["run_name"])
        if m:
            found[m.group(1)] = (b["real_time"], int(m.group(2)), int(m.group(3)))
    return found

runs = (("1", read_ours("out1.json")), ("all (%d)" % os.cpu_count(), read_ours("out.json")))
ours = runs[0][1]
floor = [(label, found["FreshBufferFill"][0]) for label, found in runs if "FreshBufferFill" in found]

def timed(f):
    best, value = None, None
    for _ in range(reps):
        t = time.perf_counter()
        value = f()
        t = (time.perf_counter() - t) * 1e3
        best = t if best is None else min(best, t)
    return best, value

makers = {
    "Sobol": ("sobol", lambda n, d, w: qmc.Sobol(d, scramble=False).random(n, workers=w)),
    "Halton": ("halton", lambda n, d, w: qmc.Halton(d, scramble=False).random(n, workers=w)),
    "LatinHypercube": ("lhs", lambda n, d, w: qmc.LatinHypercube(d, seed=1).random(n, workers=w)),
}
print("Generation, milliseconds (ours: median; SciPy: best of %d); ratio = SciPy / ours;" % reps)
print("centered L2 discrepancy of the first %d points of each output" % prefix)
print("(SciPy with workers = 1 beside our one-thread row, workers = -1 beside the all-thread row)")
print("| our threads | technique | path | n | d | ours ms | SciPy ms | ratio | ours CD | SciPy CD |")
print("|---|---|---|---|---|---|---|---|---|---|")
for name, (tag, make) in makers.items():
    if name not in ours:
        continue
    n, d = ours[name][1], ours[name][2]
    k = min(prefix, n)
    for label, found in runs:
        t, y = timed(lambda: make(n, d, 1 if label == "1" else -1))
        cd = qmc.discrepancy(y[:k], workers=-1)
        for path, key, suffix in (("technique", name, ""), ("C functions", name + "C", "_c"),
                                  ("C, huge-page buffer", name + "CHuge", "_c")):
            if key not in found:
                continue
            t_ours = found[key][0]
            x = np.fromfile(os.path.join(work, "%s%s_%d_%d.f64" % (tag, suffix, n, d)), dtype=np.float64).reshape(n, d)
            print("| %s | %s | %s | %d | %d | %.1f | %.1f | %.2f | %.6g | %.6g |"
                  % (label, name, path, n, d, t_ours, t, t / t_ours, qmc.discrepancy(x[:k], workers=-1), cd))
if floor:
    print()
    print("Floor of the C rows (the caller's fresh buffer written once by memset, page faults and release included): "
          + ", ".join("%.1f ms on %s thread(s)" % (t, label) for label, t in floor))
PYEOF
