#!/usr/bin/env bash
# Gradient-boosted trees through QXApproxBuilderAPIBuild beside the boosting library's own
# Python interface (python3-xgboost, the same release: xgboost.train and
# Booster.inplace_predict) and scikit-learn's HistGradientBoostingRegressor (500
# iterations, rate 0.3) for reference, on the same Latin-hypercube training points (the
# library's DoE) and 10^5 random test points: Borehole (d = 8) at n = 10^4 and Hartmann-6
# (d = 6) at n = 2000. 500 trees, depth 10, shrinkage 0.3 and the other defaults of the
# internal options on both sides.
#   scripts/bench-gbrt-peers.sh [build-dir] [repetitions]
# Per case and thread count: the training time (median of the repetitions), the test RMSE
# and the evaluation of the 10^5 points, ours beside the peers, and the training alone as
# whole commands, ours and xgboost.train timed in turn (scripts/bench-pairs.sh), with the
# median of the pair-by-pair ratios. HistGradientBoosting runs on scikit-learn's own thread
# count in both rows. The peers run on the system's OpenBLAS at the row's thread count
# (scripts/bench-scipy-setup.sh). Both Python packages are installed here, for this
# benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
source scripts/bench-pairs.sh
build=${1:-}
reps=${2:-3}
scipy_bench_setup bench-gbrt-peers approx_gbrt_compare "$build" approx "xgboost, sklearn" "python3-xgboost python3-sklearn"
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
import xgboost
from sklearn.ensemble import HistGradientBoostingRegressor

warnings.filterwarnings("ignore")
work, function, n, threads, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
d = {"borehole": 8, "hartmann6": 6}[function]
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x, y = load("%s_%d_x.f64" % (function, n)).reshape(-1, d), load("%s_%d_y.f64" % (function, n))
tx, ty = load(function + "_test_x.f64").reshape(-1, d), load(function + "_test_y.f64")
nthread = threads if threads > 0 else os.cpu_count()
params = {"objective": "reg:squarederror", "eta": 0.3, "max_depth": 10, "gamma": 0.0, "subsample": 1.0,
          "colsample_bytree": 1.0, "min_child_weight": 1.0, "seed": 15313, "nthread": nthread}
median = lambda v: sorted(v)[len(v) // 2]
if reps == 0:
    # The training alone, for timing the whole command.
    xgboost.train(params, xgboost.DMatrix(x, label=y, nthread=nthread), 500)
    sys.exit(0)
times = []
for _ in range(reps):
    start = time.perf_counter()
    booster = xgboost.train(params, xgboost.DMatrix(x, label=y, nthread=nthread), 500)
    times.append(time.perf_counter() - start)
rmse = float(np.sqrt(((booster.inplace_predict(tx) - ty) ** 2).mean()))
evaluation = {}
for t in (1, os.cpu_count()):
    booster.set_param({"nthread": t})
    runs = []
    for _ in range(max(reps, 3)):
        start = time.perf_counter()
        booster.inplace_predict(tx)
        runs.append(time.perf_counter() - start)
    evaluation[t] = median(runs)
hist = []
for _ in range(reps):
    start = time.perf_counter()
    h = HistGradientBoostingRegressor(max_iter=500, learning_rate=0.3).fit(x, y)
    hist.append(time.perf_counter() - start)
hrmse = float(np.sqrt(((h.predict(tx) - ty) ** 2).mean()))
print(json.dumps({"seconds": median(times), "rmse": rmse, "eval_one": evaluation[1],
                  "eval_all": evaluation[os.cpu_count()], "hist_seconds": median(hist), "hist_rmse": hrmse}))
PYEOF
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
echo "| function | n | threads | ours train s | xgboost.train s | ratio | ours RMSE | xgboost RMSE |" \
     "ours eval 1 thread s | inplace_predict 1 thread s | ours eval all s | inplace_predict all s |" \
     "HistGB train s | HistGB RMSE | whole commands: training ours / xgboost.train (median of pairs) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for c in "borehole 10000" "hartmann6 2000"; do
  set -- $c
  "$bench" prepare "$work" "$1" "$2"
  for t in 1 0; do
    ours=$("$bench" fit "$work" "$1" "$2" "$t" "$reps")
    peer_at "$([ "$t" = 1 ] && echo 1 || echo all)"
    peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$1" "$2" "$t" "$reps")
    read -r _ _ ratio < <(time_pairs "$reps" "$bench fit $work $1 $2 $t 1 0" "${peer_cmd[*]} $py $work/peer.py $work $1 $2 $t 0")
    printf '| %s | %s | %s | %.3g | %.3g | %.2f | %.6g | %.6g | %.3g | %.3g | %.3g | %.3g | %.3g | %.6g | %s |\n' \
      "$1" "$2" "$([ "$t" = 1 ] && echo one || echo all)" "$(field "$ours" seconds)" "$(field "$peer" seconds)" \
      "$(awk -v o="$(field "$ours" seconds)" -v p="$(field "$peer" seconds)" 'BEGIN {print o / p}')" \
      "$(field "$ours" rmse)" "$(field "$peer" rmse)" "$(field "$ours" eval_one)" "$(field "$peer" eval_one)" \
      "$(field "$ours" eval_all)" "$(field "$peer" eval_all)" "$(field "$peer" hist_seconds)" \
      "$(field "$peer" hist_rmse)" "${ratio:-?}"
  done
done
