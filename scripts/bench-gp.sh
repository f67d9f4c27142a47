#!/usr/bin/env bash
# Runs the Gaussian-process evaluation benchmark and puts scikit-learn and OpenTURNS beside
# it in the same run, on the same data and parameters: n = 1000 training points at d = 10,
# squared-exponential covariance with fixed parameters (weights e^-1, unit magnitude,
# nugget 1e-6, no trend), 10^5 prediction points; values, and values with accuracy
# estimates; one thread (pinned to ANVIL_BENCH_GP_CPU, 0 by default) and all threads
# (ANVIL_BENCH_GP_THREADS=one or all for one of them). Rounds (ANVIL_BENCH_GP_REPS, 3 by
# default) of ours, scikit-learn and OpenTURNS in turn, each a whole process timing its
# evaluations; prints the median points per second and the median of the ratios round by
# round.
#   scripts/bench-gp.sh [build-dir]
# Without a build directory it builds the release preset's benchmark first. scikit-learn
# (python3-sklearn) and OpenTURNS (python3-openturns) are installed here, for the benchmark
# only. The peers run on the system's OpenBLAS, loaded by path, each in its own process
# with its own thread settings: OPENBLAS_NUM_THREADS and OMP_NUM_THREADS, and OpenTURNS's
# TBB thread count. scikit-learn predicts in batches of 10^4
# (GaussianProcessRegressor(optimizer=None), predict and predict(return_std=True));
# OpenTURNS fits a KrigingAlgorithm without parameter optimisation and evaluates its
# metamodel and its conditional marginal variance.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
if [ -z "$build" ]; then
  bash scripts/build.sh release gp_calculator_bench
  build=build/release
fi
bench="$build/bench/gp/gp_calculator_bench"
if [ ! -x "$bench" ]; then
  echo "bench-gp: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
  exit 1
fi
py=/usr/bin/python3
if ! "$py" -c "import sklearn.gaussian_process, openturns" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-sklearn python3-openturns >/dev/null
fi
# shellcheck source=scripts/bench-scipy-setup.sh
source scripts/bench-scipy-setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)
reps=${ANVIL_BENCH_GP_REPS:-3}
echo "bench-gp: $all processors, $(uptime | sed 's/.*load/load/')" >&2

# One peer in one process: peer name, thread count.
peer() {
  peer_at "$2"
  $pin "${peer_cmd[@]}" "$py" - "$work" "$1" "$2" <<'PYEOF'
import json, os, sys, time
import numpy as np

work, name, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
d, w, nugget = 10, np.exp(-1.0), 1e-6
load = lambda f: np.fromfile(os.path.join(work, f + ".f64"), dtype=np.float64)
X = load("train_x").reshape(-1, d)
y = load("train_y")
T = load("test_x").reshape(-1, d)
scale = 1.0 / np.sqrt(2.0 * w)  # exp(-w r^2) = exp(-r^2 / (2 l^2))

def timed(f, reps=2):
    best, out = None, None
    for _ in range(reps):
        t = time.perf_counter()
        out = f()
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best, out

if name == "sklearn":
    from sklearn.gaussian_process import GaussianProcessRegressor
    from sklearn.gaussian_process.kernels import RBF
    gp = GaussianProcessRegressor(kernel=RBF(scale, "fixed"), alpha=nugget, optimizer=None).fit(X, y)
    B = 10000
    tf, f = timed(lambda: np.concatenate([gp.predict(T[i:i + B]) for i in range(0, len(T), B)]))
    def both():
        parts = [gp.predict(T[i:i + B], return_std=True) for i in range(0, len(T), B)]
        return np.concatenate([p[0] for p in parts]), np.concatenate([p[1] for p in parts])
    te, (f2, e) = timed(both)
else:
    import openturns as ot
    ot.TBB.SetThreadsNumber(threads)
    cov = ot.SquaredExponential([scale] * d, [1.0])
    cov.setNuggetFactor(nugget)
    algo = ot.KrigingAlgorithm(ot.Sample(X), ot.Sample(y.reshape(-1, 1)), cov, ot.Basis(0))
    algo.setOptimizeParameters(False)
    algo.run()
    result = algo.getResult()
    meta = result.getMetaModel()
    S = ot.Sample(T)
    tf, f = timed(lambda: np.array(meta(S)).ravel())
    def both():
        return np.array(meta(S)).ravel(), np.sqrt(np.maximum(np.array(result.getConditionalMarginalVariance(S, 0)).ravel(), 0.0))
    te, (f2, e) = timed(both)
ours_f, ours_e = load("ours_f"), load("ours_e")
print(json.dumps({"name": name, "threads": threads, "f": len(T) / tf, "fe": len(T) / te,
                  "df": float(np.max(np.abs(f - ours_f)) / np.max(np.abs(ours_f))),
                  "de": float(np.max(np.abs(e - ours_e)) / np.max(ours_e))}))
PYEOF
}
for mode in $(bench_modes ANVIL_BENCH_GP); do
  bench_mode "$mode" "${ANVIL_BENCH_GP_CPU:-0}"
  if [ "$mode" = all ]; then t=$all a=1; else t=1 a=0; fi
  for ((r = 0; r < reps; ++r)); do
    ANVIL_BENCH_GP_DATA="$work" $pin "$bench" --benchmark_filter="BM_(Values|AccuracyEstimates|Batch)/all_threads:$a" \
      --benchmark_out="$work/ours-$t-$r.json" --benchmark_out_format=json >/dev/null
    peer sklearn "$t" | sed "s/^{/{\"round\": $r, /" >>"$work/peers.jsonl"
    peer openturns "$t" | sed "s/^{/{\"round\": $r, /" >>"$work/peers.jsonl"
  done
done
echo "bench-gp: $(uptime | sed 's/.*load/load/') afterwards" >&2
"$py" - "$work" "$all" <<'PYEOF'
import glob, json, os, re, statistics, sys
work, all_threads = sys.argv[1], int(sys.argv[2])
# ours[(kind, threads, estimates)][round] and peers[(name, threads)][round]
ours, peers = {}, {}
for path in glob.glob(os.path.join(work, "ours-*.json")):
    t, r = map(int, re.match(r"ours-(\d+)-(\d+)\.json", os.path.basename(path)).groups())
    for b in json.load(open(path))["benchmarks"]:
        n = b["run_name"]
        if n.startswith("BM_Batch"):
            key = ("batch", t, "estimates:1" in n)
        elif n.startswith("BM_Values"):
            key = ("point", t, False)
        elif n.startswith("BM_AccuracyEstimates"):
            key = ("point", t, True)
        else:
            continue
        ours.setdefault(key, {})[r] = b["points/s"]
for line in open(os.path.join(work, "peers.jsonl")):
    p = json.loads(line)
    peers.setdefault((p["name"], p["threads"]), {})[p["round"]] = p
med = lambda v: statistics.median(v) if v else None
def ratio(o, name, t, field):
    rs = [o[r] / p[field] for r, p in peers.get((name, t), {}).items() if r in o and p[field]]
    return "-" if not rs else "%.2f" % med(rs)
cell = lambda v: "-" if v is None else "%.0f" % v
print("Points per second (n = 1000, d = 10, 10^5 points), medians of the rounds; ratios are ours (batch) / theirs,")
print("the median of the ratios round by round")
print("| what | threads | ours batch | ours per point | scikit-learn | OpenTURNS | / scikit-learn | / OpenTURNS |")
print("|---|---|---|---|---|---|---|---|")
for est in (False, True):
    field = "fe" if est else "f"
    for t in sorted({k[1] for k in ours}):
        o = ours.get(("batch", t, est), {})
        pp = med(list(ours.get(("point", t, est), {}).values()))
        s = med([p[field] for p in peers.get(("sklearn", t), {}).values()])
        q = med([p[field] for p in peers.get(("openturns", t), {}).values()])
        print("| %s | %d | %s | %s | %s | %s | %s | %s |" % ("values + estimates" if est else "values", t,
              cell(med(list(o.values()))), cell(pp) + (" (estimates only)" if est else ""), cell(s), cell(q), ratio(o, "sklearn", t, field),
              ratio(o, "openturns", t, field)))
print()
print("Largest differences from ours, relative to the largest value / estimate:")
for (name, t), rounds in sorted(peers.items()):
    p = rounds[min(rounds)]
    print("  %s, %d threads: values %.1e, estimates %.1e" % (name, t, p["df"], p["de"]))
PYEOF
