#!/usr/bin/env bash
# Quadratic response surfaces through QXApproxBuilderAPIBuild beside scikit-learn's
# PolynomialFeatures(2) with LinearRegression ("LS"), RidgeCV ("RidgeLS": generalised
# cross-validation over 50 alphas 1e-10 .. 1e2) and ElasticNetCV ("ElasticNet": L1 ratios
# 0.1, 0.5, 0.9, 1, 100 alphas, 10 folds, all cores), on the same Latin-hypercube training
# points (the library's DoE) and 10^4 random test points: Borehole (d = 8) and Hartmann-6
# (d = 6) at n = 200, 1000 and 10^4.
#   scripts/bench-rsm-peers.sh [build-dir] [repetitions]
# Two figures per case: the fit time inside each process (median of the repetitions; ours
# on one thread and on all), and the whole commands (process start, data reading, fit and
# test evaluation) timed in turn, ours then the peer, repetitions times, with the ratio
# taken pair by pair and its median reported. Test RMSE beside both. Without a build
# directory it builds the release preset's program first. scikit-learn (python3-sklearn)
# is installed here, for this benchmark only.
# The peer runs on the system's OpenBLAS on all processors (scripts/bench-scipy-setup.sh).
#
# The peer's inputs are standardised (StandardScaler, fitted on the training points) before
# the polynomial features, as our default mapping standardises them; ElasticNetCV also
# gets standardised outputs, mapped back for the test RMSE.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-5}
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-rsm-peers approx_rsm_compare "$build" approx sklearn python3-sklearn
peer_at all
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
from sklearn.linear_model import ElasticNetCV, LinearRegression, RidgeCV
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import PolynomialFeatures, StandardScaler

warnings.filterwarnings("ignore")
work, function, n, method, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
d = {"borehole": 8, "hartmann6": 6}[function]
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x, y = load("%s_%d_x.f64" % (function, n)).reshape(-1, d), load("%s_%d_y.f64" % (function, n))
tx, ty = load(function + "_test_x.f64").reshape(-1, d), load(function + "_test_y.f64")

def fit():
    if method == "LS":
        model = LinearRegression()
    elif method == "RidgeLS":
        model = RidgeCV(alphas=np.logspace(-10, 2, 50))
    else:
        model = ElasticNetCV(l1_ratio=[0.1, 0.5, 0.9, 1.0], n_alphas=100, cv=10, n_jobs=-1)
    pipe = make_pipeline(StandardScaler(), PolynomialFeatures(2), model)
    if method == "ElasticNet":
        mean, std = y.mean(), y.std() or 1.0
        pipe.fit(x, (y - mean) / std)
        return lambda t: pipe.predict(t) * std + mean
    pipe.fit(x, y)
    return pipe.predict

times = []
for _ in range(reps):
    start = time.perf_counter()
    predict = fit()
    times.append(time.perf_counter() - start)
rmse = float(np.sqrt(((predict(tx) - ty) ** 2).mean()))
print(json.dumps({"function": function, "n": n, "method": method, "seconds": sorted(times)[len(times) // 2],
                  "rmse": rmse}))
PYEOF
echo "bench-rsm-peers: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bench" prepare "$work" 200 1000 10000
now() { date +%s%N; }
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "| function | n | method | ours 1 thread s | ours all s | ours RMSE | peer s | peer RMSE | peer s / ours all s |" \
     "whole commands: ours s | peer s | peer / ours (median of pairs) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for f in borehole hartmann6; do
  for n in 200 1000 10000; do
    for m in LS RidgeLS ElasticNet; do
      one=$("$bench" fit "$work" "$f" "$n" "$m" 1 "$reps")
      all=$("$bench" fit "$work" "$f" "$n" "$m" 0 "$reps")
      peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$f" "$n" "$m" "$reps")
      a=() b=() r=()
      for ((i = 0; i < reps; ++i)); do
        t0=$(now); "$bench" fit "$work" "$f" "$n" "$m" 0 1 >/dev/null; t1=$(now)
        "${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$f" "$n" "$m" 1 >/dev/null; t2=$(now)
        a+=("$(awk -v x=$((t1 - t0)) 'BEGIN {print x / 1e9}')")
        b+=("$(awk -v x=$((t2 - t1)) 'BEGIN {print x / 1e9}')")
        r+=("$(awk -v p=$((t2 - t1)) -v o=$((t1 - t0)) 'BEGIN {print p / o}')")
      done
      printf '| %s | %s | %s | %.3g | %.3g | %.6g | %.3g | %.6g | %.2f | %.3g | %.3g | %.2f |\n' "$f" "$n" "$m" \
        "$(field "$one" seconds)" "$(field "$all" seconds)" "$(field "$all" rmse)" "$(field "$peer" seconds)" \
        "$(field "$peer" rmse)" "$(awk -v p="$(field "$peer" seconds)" -v o="$(field "$all" seconds)" 'BEGIN {print p / o}')" \
        "$(median "${a[@]}")" "$(median "${b[@]}")" "$(median "${r[@]}")"
    done
  done
done
