#!/usr/bin/env bash
# The optimizer's QFT and HQFT surrogate models through their factory beside scikit-learn's
# GaussianProcessRegressor on the same Latin-hypercube designs (fixed seeds): Branin
# (d = 2) at n = 20, 50, 100 and Hartmann-6 (d = 6) at n = 50, 100, 200. Per case: the
# median training time (ours on one thread and on all), the RMSE on 2,000 held-out points
# and the time of 10^4 predictions with errors. One table per model: qft and hqft train
# once on the whole design, hqft-levels trains the HQFT model on half the design and adds
# the two quarters as two more levels.
#   scripts/bench-opt-surrogate.sh [build-dir] [repetitions] [model]
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) is installed here, for this benchmark only; it runs on the system's
# OpenBLAS on all processors (scripts/bench-scipy-setup.sh).
#
# The peer's settings: the same inputs in [0, 1]^d, outputs normalised (normalize_y),
# kernel ConstantKernel * RBF(ones(d)) (anisotropic) + WhiteKernel, 5 optimizer restarts;
# its predictions with errors are predict(return_std=True) on the 10^4 points at once.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
build=${1:-}
reps=${2:-3}
model=${3:-}
scipy_bench_setup bench-opt-surrogate opt_surrogate_compare "$build" opt/surrogate sklearn python3-sklearn
"$bench" cases "$work" "$reps" $model > "$work/ours.jsonl"
peer_at all
"${peer_cmd[@]}" "$py" - "$work" "$reps" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel, WhiteKernel

warnings.filterwarnings("ignore")
work, reps = sys.argv[1], int(sys.argv[2])
ours = [json.loads(line) for line in open(os.path.join(work, "ours.jsonl"))]
cases, models = [], []
for r in ours:
    if (r["function"], r["n"]) not in cases:
        cases.append((r["function"], r["n"]))
    if r["model"] not in models:
        models.append(r["model"])

def load(name):
    data = np.loadtxt(os.path.join(work, name))
    return data[:, :-1], data[:, -1]

peer = {}
for function, n in cases:
    X, y = load(f"{function}_{n}_train.txt")
    T, t = load(f"{function}_{n}_test.txt")
    P, _ = load(f"{function}_{n}_predict.txt")
    d = X.shape[1]
    times, gp = [], None
    for _ in range(reps):
        kernel = ConstantKernel(1.0) * RBF(np.ones(d)) + WhiteKernel(1e-5)
        gp = GaussianProcessRegressor(kernel=kernel, normalize_y=True, n_restarts_optimizer=5, random_state=0)
        start = time.perf_counter()
        gp.fit(X, y)
        times.append(time.perf_counter() - start)
    rmse = float(np.sqrt(np.mean((gp.predict(T) - t) ** 2)))
    start = time.perf_counter()
    gp.predict(P, return_std=True)
    peer[(function, n)] = (float(np.median(times)), rmse, time.perf_counter() - start)

for model in models:
    print(f"\n{model}:")
    print("| case | ours 1 thread: train s | ours all threads: train s | peer: train s | ours RMSE | peer RMSE "
          "| ours 10^4 predictions s (1 / all) | peer 10^4 predictions s |")
    print("|---|---|---|---|---|---|---|---|")
    for function, n in cases:
        peer_train, peer_rmse, peer_predict = peer[(function, n)]
        mine = {r["threads"]: r for r in ours if r["model"] == model and r["function"] == function and r["n"] == n}
        one, many = mine[min(mine)], mine[max(mine)]
        print(f"| {function} n={n} | {one['train_s']:.3g} | {many['train_s']:.3g} | {peer_train:.3g} "
              f"| {one['rmse']:.4g} | {peer_rmse:.4g} | {one['predict_s']:.3g} / {many['predict_s']:.3g} "
              f"| {peer_predict:.3g} |")
PYEOF
