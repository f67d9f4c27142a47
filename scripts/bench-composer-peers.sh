#!/usr/bin/env bash
# A componentwise composition of four Gaussian-process models (Hartmann-6 variants, d = 6,
# n = 500) evaluated by QXApproxModelBatchCalc on 10^5 points, one thread and all, beside
# the four models evaluated one after another, and beside scikit-learn's
# GaussianProcessRegressor (anisotropic RBF kernel with a constant factor, fitted on the
# same points) predicting the four outputs on the same points; the time of the
# validity-domain restriction with 10^3 restricted points and the evaluation time it adds.
#   scripts/bench-composer-peers.sh [build-dir] [repetitions]
# scikit-learn (python3-sklearn) is installed here, for this benchmark only.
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
"$bench" "$work" "$reps"
OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$py" "$work/peer.py" "$work" "$reps"
"$py" "$work/peer.py" "$work" "$reps"
