#!/usr/bin/env bash
# Tensor approximators beside SciPy at 10^5 random points of [0, 1]^d: a 2-D 50 x 50
# spline grid beside RectBivariateSpline (kx = ky = 3, s = 0), a 3-D 30^3 spline grid
# beside ndimage.map_coordinates(order = 3) on the prefiltered grid, and a 3-D grid with a
# Gaussian-process axis (ours only). For each case: the in-process milliseconds of one
# pass over the points (median of the repetitions), values and values with gradients, on
# one thread and on all, and the whole commands (ours on one thread, then the peer) timed
# in turn, repetitions times, with the ratio taken pair by pair.
#   scripts/bench-ta-peers.sh [build-dir] [repetitions]
# SciPy (python3-scipy) is installed for the benchmark only. The training section at the
# end compares tensor training with OpenTURNS.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
source scripts/bench-pairs.sh
scipy_bench_setup bench-ta-peers ta_compare "${1:-}" ta scipy.interpolate
peer_at 1
reps=${2:-5}
"$bench" prepare "$work"
ms() { sed -n 's/.*compute_ms=\([0-9.]*\).*/\1/p'; }
echo "| case | ours 1 thread | ours all threads | ours 1 thread, with gradients | ours all threads, with gradients | SciPy | SciPy / ours (1 thread) |"
echo "|---|---|---|---|---|---|---|"
for c in spline2 spline3 gp3; do
  one=$("$bench" eval "$work" "$c" 0 1 "$reps" | ms)
  all=$("$bench" eval "$work" "$c" 0 0 "$reps" | ms)
  oneg=$("$bench" eval "$work" "$c" 1 1 "$reps" | ms)
  allg=$("$bench" eval "$work" "$c" 1 0 "$reps" | ms)
  if [ "$c" = gp3 ]; then
    peer="-" ratio="-"
  else
    peer=$("${peer_cmd[@]}" "$py" bench/ta/peers.py "$work" "$c" "$reps" | ms)
    ratio=$(awk -v p="$peer" -v o="$one" 'BEGIN {printf "%.2f", p / o}')
  fi
  echo "| $c | $one ms | $all ms | $oneg ms | $allg ms | $peer ms | $ratio |"
done
echo
echo "Whole commands in turn (one pass over the points each, ours on one thread): seconds of ours, of the peer, ours / peer"
for c in spline2 spline3; do
  echo "$c: $(time_pairs "$reps" "'$bench' eval '$work' $c 0 1 1" "${peer_cmd[*]} '$py' bench/ta/peers.py '$work' $c 1")"
done

# Training through the builder (TA on full grids, iTA with 30 % of the nodes removed)
# beside OpenTURNS's FunctionalChaosAlgorithm (tensorised Legendre basis, least squares,
# the basis size nearest to our coefficient count within the limits bench/ta/train_peers.py
# states) and TensorApproximationAlgorithm, on the same points; test RMSE on 10^4 random
# points. OpenTURNS (python3-openturns) is installed for the benchmark only. The peers run on
# the system's OpenBLAS (scripts/bench-scipy-setup.sh): on one thread beside the evaluation,
# on all processors beside the training.
if ! "$py" -c "import openturns" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-openturns python3-scipy >/dev/null
fi
train="$bench_build/bench/ta/ta_training_compare"
peer_at all
[ -x "$train" ] || bash scripts/build.sh release ta_training_compare
"$train" prepare "$work"
field() { "$py" -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
# Our coefficient count: the product over the axes of the spline basis sizes (levels + 2).
terms() { case "$1" in branin*) echo 2704 ;; ishigami*) echo 10648 ;; smooth4*) echo 38416 ;; esac; }
echo
echo "| case | ours 1 thread s | ours all s | ours RMSE | chaos s | chaos terms | chaos RMSE | tensor s | tensor RMSE |" \
     "whole commands ours s / chaos s / ours:chaos | ours s / tensor s / ours:tensor |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for c in branin ishigami smooth4 branin_holes ishigami_holes smooth4_holes; do
  one=$("$train" fit "$work" "$c" 1 3)
  all=$("$train" fit "$work" "$c" 0 3)
  chaos=$("${peer_cmd[@]}" "$py" bench/ta/train_peers.py "$work" "$c" chaos "$(terms "$c")" 3)
  tensor=$("${peer_cmd[@]}" "$py" bench/ta/train_peers.py "$work" "$c" tensor "$(terms "$c")" 3)
  pc=$(time_pairs 3 "'$train' fit '$work' $c 0 1" "${peer_cmd[*]} '$py' bench/ta/train_peers.py '$work' $c chaos $(terms "$c") 1")
  pt=$(time_pairs 3 "'$train' fit '$work' $c 0 1" "${peer_cmd[*]} '$py' bench/ta/train_peers.py '$work' $c tensor $(terms "$c") 1")
  printf '| %s | %.3g | %.3g | %.4g | %.3g | %s | %.4g | %.3g | %.4g | %s | %s |\n' "$c" \
    "$(field "$one" seconds)" "$(field "$all" seconds)" "$(field "$all" rmse)" "$(field "$chaos" seconds)" \
    "$(field "$chaos" terms)" "$(field "$chaos" rmse)" "$(field "$tensor" seconds)" "$(field "$tensor" rmse)" \
    "$pc" "$pt"
done
