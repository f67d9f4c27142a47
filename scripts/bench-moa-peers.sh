#!/usr/bin/env bash
# A mixture of approximators on Hartmann-6 beside the same mixture in NumPy and scikit-learn.
# 4000 Latin-hypercube points of the library's DoE; scikit-learn's GaussianMixture (8
# components, full covariances, random_state 0) clusters the standardised inputs and
# assigns every point to a cluster; ours fits a quadratic response surface per cluster with
# QXApproxBuilderAPIBuild and assembles the mixture through the
# QXApproxMixtureOfApproximators... functions from the clusters' means, covariances
# (doubled: the mixture weighs by exp(-d^2), the Gaussian density by exp(-d^2 / 2)) and
# weights; the peer blends PolynomialFeatures(2) with LinearRegression fits per cluster by
# GaussianMixture's posterior probabilities. 10^5 uniform random test points.
#   scripts/bench-moa-peers.sh [build-dir] [repetitions]
# Reported: the evaluation seconds inside each process (median of the repetitions; ours
# through QXApproxModelBatchCalc on one thread and on all, the peer on the system's OpenBLAS
# (scripts/bench-scipy-setup.sh) on one thread and on all), the whole commands timed in turn (ours then the peer, the ratio pair by pair,
# its median), and the differences of the predictions: the largest pointwise relative one
# and the largest one relative to the largest value, over the points where the mixture cuts
# no weight, and the largest absolute one over all points. The local surfaces are plain
# least-squares fits on both sides ("QXApprox/RSMFeatureSelection" "LS"). scikit-learn (python3-sklearn) is installed here, for
# this benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-5}
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-moa-peers approx_moa_compare "$build" approx sklearn python3-sklearn
cat > "$work/peer.py" <<'PYEOF'
import json, os, sys, time
import numpy as np
from sklearn.linear_model import LinearRegression
from sklearn.mixture import GaussianMixture
from sklearn.preprocessing import PolynomialFeatures, StandardScaler

work, mode = sys.argv[1], sys.argv[2]
d, K = 6, 8
load = lambda name: np.fromfile(os.path.join(work, name), dtype=np.float64)
save = lambda name, a: np.ascontiguousarray(a, dtype=np.float64).tofile(os.path.join(work, name))
x, y = load("hartmann6_moa_x.f64").reshape(-1, d), load("hartmann6_moa_y.f64")

def clusters():
    scaler = StandardScaler().fit(x)
    gm = GaussianMixture(K, covariance_type="full", random_state=0).fit(scaler.transform(x))
    return scaler, gm, gm.predict(scaler.transform(x))

if mode == "cluster":
    scaler, gm, labels = clusters()
    save("moa_normalization.f64", np.concatenate([scaler.mean_, scaler.scale_]))
    save("moa_means.f64", gm.means_)
    save("moa_covariances.f64", 2.0 * gm.covariances_)
    save("moa_weights.f64", gm.weights_)
    save("moa_labels.f64", labels.astype(np.float64))
    sys.exit(0)

# The clusters as the cluster step left them, so that both sides start from the same files.
reps = int(sys.argv[3])
tx = load("hartmann6_moa_test_x.f64").reshape(-1, d)
normalization = load("moa_normalization.f64")
scaler = StandardScaler()
scaler.mean_, scaler.scale_, scaler.var_, scaler.n_features_in_ = (normalization[:d], normalization[d:],
                                                                   normalization[d:] ** 2, d)
gm = GaussianMixture(K, covariance_type="full")
gm.weights_, gm.means_ = load("moa_weights.f64"), load("moa_means.f64").reshape(K, d)
gm.covariances_ = 0.5 * load("moa_covariances.f64").reshape(K, d, d)
gm.precisions_cholesky_ = np.stack([np.linalg.cholesky(np.linalg.inv(c)) for c in gm.covariances_])
labels = load("moa_labels.f64").astype(int)
poly = PolynomialFeatures(2)
fits = [LinearRegression().fit(poly.fit_transform(x[labels == k]), y[labels == k]) for k in range(K)]
times = []
for _ in range(reps):
    start = time.perf_counter()
    z = scaler.transform(tx)
    w = gm.predict_proba(z)
    features = poly.transform(tx)
    f = sum(w[:, k] * fits[k].predict(features) for k in range(K))
    times.append(time.perf_counter() - start)
result = {"evaluation": sorted(times)[len(times) // 2]}
if mode == "compare":
    ours = load("hartmann6_moa_ours.f64")
    # The mixture cuts a weight below 2^-52 times the larger of 1 and the largest weight;
    # its weights are c_k exp(-d_k^2 / 2) with c_k = w_k / ((2 pi)^3 det L_k), L_k the
    # factor of the doubled covariance.
    logc = np.log(gm.weights_) - 3.0 * np.log(2.0 * np.pi) - 0.5 * np.array(
        [np.linalg.slogdet(2.0 * c)[1] for c in gm.covariances_])
    logw = np.stack([logc[k] - 0.5 * np.einsum("ij,jk,ik->i", z - gm.means_[k], np.linalg.inv(gm.covariances_[k]),
                                                     z - gm.means_[k]) for k in range(K)], axis=1)
    floor = np.log(2.0 ** -52) + np.maximum(0.0, logw.max(axis=1))
    uncut = (logw >= floor[:, None]).all(axis=1)
    diff = np.abs(ours - f)
    rel = diff / np.maximum(np.abs(f), 1e-300)
    result.update({"uncut": int(uncut.sum()), "points": len(f), "max_relative": float(rel[uncut].max()),
                   "max_scaled": float(diff[uncut].max() / np.abs(f).max()), "max_absolute": float(diff.max())})
print(json.dumps(result))
PYEOF
echo "bench-moa-peers: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bench" prepare "$work"
"$py" "$work/peer.py" "$work" cluster
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
one=$("$bench" evaluate "$work" 1 "$reps")
all=$("$bench" evaluate "$work" 0 "$reps")
peer_at all
peer=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" compare "$reps")
peer_at 1
peer1=$("${peer_cmd[@]}" "$py" "$work/peer.py" "$work" time "$reps")
peer_at all
now() { date +%s%N; }
a=() b=() r=()
for ((i = 0; i < reps; ++i)); do
  t0=$(now); "$bench" evaluate "$work" 0 1 >/dev/null; t1=$(now)
  "${peer_cmd[@]}" "$py" "$work/peer.py" "$work" time 1 >/dev/null; t2=$(now)
  a+=("$(awk -v x=$((t1 - t0)) 'BEGIN {print x / 1e9}')")
  b+=("$(awk -v x=$((t2 - t1)) 'BEGIN {print x / 1e9}')")
  r+=("$(awk -v p=$((t2 - t1)) -v o=$((t1 - t0)) 'BEGIN {print p / o}')")
done
echo "| points | ours 1 thread s | peer 1 thread s | peer / ours, 1 thread | ours all s | peer all s | peer / ours, all |" \
     "whole commands: ours s | peer s | peer / ours (median of pairs) | uncut points |" \
     "max pointwise relative difference (uncut) | max difference / max value (uncut) | max difference (all) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '| %s | %.4g | %.4g | %.2f | %.4g | %.4g | %.2f | %.3g | %.3g | %.2f | %s | %.3g | %.3g | %.3g |\n' \
  "$(field "$one" points)" "$(field "$one" evaluation)" "$(field "$peer1" evaluation)" \
  "$(awk -v p="$(field "$peer1" evaluation)" -v o="$(field "$one" evaluation)" 'BEGIN {print p / o}')" \
  "$(field "$all" evaluation)" "$(field "$peer" evaluation)" \
  "$(awk -v p="$(field "$peer" evaluation)" -v o="$(field "$all" evaluation)" 'BEGIN {print p / o}')" \
  "$(median "${a[@]}")" "$(median "${b[@]}")" "$(median "${r[@]}")" \
  "$(field "$peer" uncut)" "$(field "$peer" max_relative)" "$(field "$peer" max_scaled)" "$(field "$peer" max_absolute)"
