#!/usr/bin/env bash
# The multi-fidelity GP (MFGPFactory) beside co-kriging of its two top levels, the GP of
# the fine sample alone (both this library's) and a chain of scikit-learn GPs, on the
# three-level ladders of bench/gp/MFGPCompare.cpp (forrester, park, and park-large with
# 5000 coarse points): test RMSE on 10^4 points and training seconds.
#   scripts/bench-mfgp-peers.sh [build-dir] [repetitions] [repetitions of park-large]
#                               [park-large chain: yes or no]
# (3, 1 and no by default: at 5000 points one likelihood evaluation of the chain's GP, with
# its gradient, takes minutes, and a fit some two hundred of them).
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) is installed here, for this benchmark only.
#
# Timing: each run is one whole command training one model; the multi-fidelity GP and the
# chain run alternately (ours, chain, ours, chain, ...) at the same thread setting, and the
# ratio of their training seconds is taken pair by pair; the tables give medians. One
# thread: OMP_NUM_THREADS=1 and OPENBLAS_NUM_THREADS=1 for both programs (and one worker
# for ours); all threads: neither variable set for ours, on every worker, and both set to the
# number of processors for the chain, whose numpy and scipy run on OpenBLAS (preloaded by
# scripts/bench-scipy-setup.sh: the system's default BLAS may be the reference one).
#
# The chain: level 0 a GP of the coarse sample, every further level a GP of the residual
# y_l - rho_l mu_{l-1}(x) with rho_l by least squares, mu_{l-1} the chain's prediction of
# the level below. Each GP: ConstantKernel(1.0, bounds 1e-3..1e3) * RBF(length_scale =
# ones(d), bounds 1e-2..1e2), normalize_y=True, n_restarts_optimizer=2, alpha=1e-10;
# inputs as they are (the ladders live in [0, 1]^d). With length scales down to 1e-3 the
# optimizer ends at that bound on the 21 coarse Forrester points (a test RMSE of 4 there).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
large_reps=${3:-1}
large_chain=${4:-no}
# shellcheck source=scripts/bench-scipy-setup.sh
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-mfgp-peers gp_mfgp_compare "$build" gp sklearn python3-sklearn
cat > "$work/chain.py" <<'PYEOF'
import json, os, sys, time, warnings
import numpy as np
from sklearn.gaussian_process import GaussianProcessRegressor
from sklearn.gaussian_process.kernels import RBF, ConstantKernel

warnings.filterwarnings("ignore")
work, ladder, threads = sys.argv[1], sys.argv[2], sys.argv[3]
d = 1 if ladder == "forrester" else 4

def load(part, columns=d):
    return np.fromfile(os.path.join(work, "%s-%s" % (ladder, part)), dtype=np.float64).reshape(-1, columns)

def gp(x, y):
    kernel = ConstantKernel(1.0, (1e-3, 1e3)) * RBF(np.ones(d), (1e-2, 1e2))
    g = GaussianProcessRegressor(kernel=kernel, alpha=1e-10, normalize_y=True, n_restarts_optimizer=2,
                                 random_state=0)
    g.fit(x, y)
    return g.predict

levels = [(load("x%d" % k), load("y%d" % k, 1).ravel()) for k in range(3)]
start = time.perf_counter()
chain = [gp(*levels[0])]
for x, y in levels[1:]:
    lower = chain[-1]
    c = lower(x)
    rho = float(c @ y) / float(c @ c)
    residual = gp(x, y - rho * c)
    chain.append(lambda t, lower=lower, rho=rho, residual=residual: rho * lower(t) + residual(t))
seconds = time.perf_counter() - start
tx, ty = load("test-x"), load("test-y", 1).ravel()
rmse = float(np.sqrt(((chain[-1](tx) - ty) ** 2).mean()))
print(json.dumps({"ladder": ladder, "method": "chain", "threads": threads, "seconds": seconds, "rmse": rmse}))
PYEOF
# One thread for every numerical library of both programs, or their own defaults.
at() {
  if [ "$1" = 1 ]; then
    shift
    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 "$@"
  else
    shift
    "$@"
  fi
}
for ladder in forrester park park-large; do
  n=$reps
  [ "$ladder" != park-large ] || n=$large_reps
  for _ in $(seq "$n"); do
    for threads in 1 all; do
      at "$threads" "$bench" "$work" "$ladder" mfgp "$threads" >> "$work/runs.jsonl"
      if [ "$ladder" != park-large ] || [ "$large_chain" = yes ]; then
        label=one
        [ "$threads" = 1 ] || label=all
        peer_at "$threads"
        at "$threads" "${peer_cmd[@]}" "$py" "$work/chain.py" "$work" "$ladder" "$label" \
          >> "$work/runs.jsonl" ||
          echo "chain on $ladder failed" >&2
      fi
    done
    for method in cokriging fine-only; do
      for threads in 1 all; do
        at "$threads" "$bench" "$work" "$ladder" "$method" "$threads" >> "$work/runs.jsonl"
      done
    done
  done
done
"$py" - "$work/runs.jsonl" <<'PYEOF'
import json, sys
from collections import defaultdict
runs = defaultdict(list)
for line in open(sys.argv[1]):
    r = json.loads(line)
    runs[(r["ladder"], r["method"], r["threads"])].append(r)
med = lambda v: sorted(v)[len(v) // 2]
for threads, title in (("one", "one thread"), ("all", "all threads")):
    print("\nMFGP on %s beside co-kriging (top two levels), the fine-only GP and the scikit-learn chain:" % title)
    print("training seconds and test RMSE on 10^4 points (medians); chain / MFGP per alternating pair")
    print("| ladder | method | training s | test RMSE | RMSE / MFGP | chain s / MFGP s |")
    print("|---|---|---|---|---|---|")
    for ladder in ("forrester", "park", "park-large"):
        ours = runs[(ladder, "mfgp", threads)]
        chain = runs[(ladder, "chain", threads)]
        if not ours:
            continue
        reference = med([r["rmse"] for r in ours])
        ratios = [c["seconds"] / o["seconds"] for o, c in zip(ours, chain)]
        ratio = "%.2f" % med(ratios) if ratios else "n/a"
        for method, label, t in (("mfgp", "MFGP (ours)", threads), ("cokriging", "co-kriging (ours)", threads),
                                 ("fine-only", "fine-only GP (ours)", threads), ("chain", "GP chain (scikit-learn)", threads)):
            v = runs[(ladder, method, t)]
            if not v:
                print("| %s | %s | not run | | | |" % (ladder, label))
                continue
            e = med([r["rmse"] for r in v])
            print("| %s | %s | %.3g | %.4g | %.2f | %s |" % (ladder, label, med([r["seconds"] for r in v]), e,
                                                         e / reference, ratio if method == "chain" else ""))
PYEOF
