#!/usr/bin/env bash
# HDA models through QXApproxBuilderAPIBuild beside scikit-learn's MLPRegressor (one hidden
# layer of tanh units, as many as the complexity our build reports (20 when its information
# holds none);
# solver lbfgs, alpha 1e-4, max_iter 5000; inputs scaled to [0, 1] and outputs
# standardised; the best of 3 seeds on a 20 % validation split), on the same
# Latin-hypercube training points (the library's DoE) and 10^4 random test points:
# Borehole (d = 8) at n = 200 and 1000, Hartmann-6 (d = 6) at n = 500; ours with the
# default options and with "QXApprox/Accelerator" 1 and 5.
#   scripts/bench-hda-peers.sh [build-dir] [repetitions]
# Per case: the fit time inside each process (median of the repetitions; ours on one
# thread and on all) with the test RMSE of both, and the whole commands (ours on all
# threads, then the peer) timed in turn (scripts/bench-pairs.sh), whose median pair ratio is
# reported. Without a build directory it builds the release preset's program first.
# scikit-learn (python3-sklearn) is installed here, for this benchmark only; it runs on the
# system's OpenBLAS on all processors (scripts/bench-scipy-setup.sh), as ours in the whole
# commands.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
source scripts/bench-pairs.sh
build=${1:-}
reps=${2:-3}
scipy_bench_setup bench-hda-peers approx_hda_compare "$build" approx sklearn python3-sklearn
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
from sklearn.model_selection import train_test_split
from sklearn.neural_network import MLPRegressor
from sklearn.preprocessing import MinMaxScaler

warnings.filterwarnings("ignore")
work, function, n, units, reps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
d = {"borehole": 8, "hartmann6": 6}[function]
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x, y = load("%s_%d_x.f64" % (function, n)).reshape(-1, d), load("%s_%d_y.f64" % (function, n))
tx, ty = load(function + "_test_x.f64").reshape(-1, d), load(function + "_test_y.f64")

def fit():
    scaler = MinMaxScaler().fit(x)
    mean, std = y.mean(), y.std() or 1.0
    xs, ys = scaler.transform(x), (y - mean) / std
    xa, xv, ya, yv = train_test_split(xs, ys, test_size=0.2, random_state=0)
    best, best_error = None, np.inf
    for seed in range(3):
        model = MLPRegressor(hidden_layer_sizes=(units,), activation="tanh", solver="lbfgs", alpha=1e-4,
                             max_iter=5000, random_state=seed).fit(xa, ya)
        error = np.sqrt(((model.predict(xv) - yv) ** 2).mean())
        if error < best_error:
            best, best_error = model, error
    return lambda t: best.predict(scaler.transform(t)) * std + mean

times = []
for _ in range(reps):
    start = time.perf_counter()
    predict = fit()
    times.append(time.perf_counter() - start)
rmse = float(np.sqrt(((predict(tx) - ty) ** 2).mean()))
print(json.dumps({"function": function, "n": n, "units": units, "seconds": sorted(times)[len(times) // 2],
                  "rmse": rmse}))
PYEOF
"$bench" prepare "$work" 200 500 1000
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
echo "| function | n | accelerator | ours 1 thread s | ours all s | ours RMSE | complexity | peer s | peer RMSE |" \
     "whole commands: ours / peer (median of pairs) |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for c in "borehole 200" "borehole 1000" "hartmann6 500"; do
  set -- $c
  f=$1 n=$2
  for a in 0 1 5; do
    one=$("$bench" fit "$work" "$f" "$n" "$a" 1 "$reps")
    all=$("$bench" fit "$work" "$f" "$n" "$a" 0 "$reps")
    units=$(field "$all" complexity)
    [ "$units" -gt 0 ] || units=20
    peer_at all
    peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$f" "$n" "$units" "$reps")
    read -r _ _ ratio < <(time_pairs "$reps" "$bench fit $work $f $n $a 0 1" "${peer_cmd[*]} $py $work/peer.py $work $f $n $units 1")
    printf '| %s | %s | %s | %.3g | %.3g | %.6g | %s | %.3g | %.6g | %s |\n' "$f" "$n" "$a" \
      "$(field "$one" seconds)" "$(field "$all" seconds)" "$(field "$all" rmse)" "$units" "$(field "$peer" seconds)" \
      "$(field "$peer" rmse)" "${ratio:-?}"
  done
done
