#!/usr/bin/env bash
# A componentwise composition of four Gaussian-process models (Hartmann-6 variants, d = 6,
# n = 500) evaluated by QXApproxModelBatchCalc on 10^5 points, one thread and all, beside
# the four models evaluated one after another, and beside scikit-learn's
# GaussianProcessRegressor (anisotropic RBF kernel with a constant factor, fitted on the
# same points) predicting the four outputs on the same points; the time of the
# validity-domain restriction with 10^3 restricted points and the evaluation time it adds.
# First timed inside the processes; then as whole commands that load the saved models (or
# the pickled regressors) and evaluate once, run in alternation A B A B, the ratio taken
# pair by pair (the median of the ratios is printed).
#   scripts/bench-composer-peers.sh [build-dir] [repetitions]
# scikit-learn (python3-sklearn) is installed here, for this benchmark only; it runs on the
# system's OpenBLAS at the thread count of ours (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-5}
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-composer-peers approx_composer_compare "$build" approx sklearn python3-sklearn
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel

warnings.filterwarnings("ignore")
work, reps = sys.argv[1], int(sys.argv[2])
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x, y = load("composer_x.f64").reshape(-1, 6), load("composer_y.f64").reshape(-1, 4)
tx = load("composer_test_x.f64").reshape(-1, 6)
models = [GaussianProcessRegressor(ConstantKernel() * RBF(np.ones(6)), normalize_y=True).fit(x, y[:, k])
          for k in range(4)]
times = []
for _ in range(reps):
    start = time.perf_counter()
    for m in models:
        m.predict(tx)
    times.append(time.perf_counter() - start)
print(json.dumps({"peer": "sklearn", "threads": os.environ.get("OMP_NUM_THREADS", "all"),
                  "predict_seconds": sorted(times)[len(times) // 2]}))
PYEOF
cat > "$work/peer_fit.py" <<'PYEOF'
import os, pickle, sys, warnings
import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel

warnings.filterwarnings("ignore")
work = sys.argv[1]
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
x, y = load("composer_x.f64").reshape(-1, 6), load("composer_y.f64").reshape(-1, 4)
models = [GaussianProcessRegressor(ConstantKernel() * RBF(np.ones(6)), normalize_y=True).fit(x, y[:, k])
          for k in range(4)]
with open(os.path.join(work, "peer.pkl"), "wb") as f:
    pickle.dump(models, f)
PYEOF
cat > "$work/peer_predict.py" <<'PYEOF'
import os, pickle, sys
import numpy as np

work = sys.argv[1]
tx = np.fromfile(os.path.join(work, "composer_test_x.f64"), dtype=np.float64).reshape(-1, 6)
with open(os.path.join(work, "peer.pkl"), "rb") as f:
    for m in pickle.load(f):
        m.predict(tx)
PYEOF
"$bench" "$work" "$reps"
peer_at 1
"${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$reps"
peer_at all
"${peer_cmd[@]}" "$py" "$work/peer.py" "$work" "$reps"

# Whole commands: the wall seconds of each run of A and of B, in turn, and the median of
# the ratios A/B of the pairs.
"$bench" "$work" save
"$py" "$work/peer_fit.py" "$work"
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}'
}
alternate() {
  local label=$1 a=$2 b=$3 ratios=() ta tb
  for ((r = 0; r < reps; ++r)); do
    # The commands are lists of words.
    # shellcheck disable=SC2086
    ta=$(seconds $a)
    # shellcheck disable=SC2086
    tb=$(seconds $b)
    ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN {printf "%.4f", a / b}')")
    echo "$label pair $r: A $ta s, B $tb s"
  done
  printf '%s\n' "${ratios[@]}" | sort -g | awk -v l="$label" '{v[NR] = $1} END {printf "%s: median ratio A/B %.3f\n", l, v[int((NR + 1) / 2)]}'
}
for threads in 1 0; do
  alternate "composed / separate, threads $threads" "$bench $work eval composed $threads" \
    "$bench $work eval separate $threads"
  alternate "restricted / composed, threads $threads" "$bench $work eval restricted $threads" \
    "$bench $work eval composed $threads"
done
peer_at 1
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 alternate "composed / scikit-learn, one thread" \
  "$bench $work eval composed 1" "${peer_cmd[*]} $py $work/peer_predict.py $work"
peer_at all
alternate "composed / scikit-learn, all threads" "$bench $work eval composed 0" \
  "${peer_cmd[*]} $py $work/peer_predict.py $work"
