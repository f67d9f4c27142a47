#!/usr/bin/env bash
# Tensor approximators beside SciPy at 10^5 random points of [0, 1]^d: a 2-D 50 x 50
# spline grid beside RectBivariateSpline (kx = ky = 3, s = 0), a 3-D 30^3 spline grid
# beside ndimage.map_coordinates(order = 3) on the prefiltered grid, and a 3-D grid with a
# Gaussian-process axis (ours only). For each case: the in-process milliseconds of one
# pass over the points (median of the repetitions), values and values with gradients, on
# one thread and on all, and the whole commands (ours on one thread, then the peer) timed
# in turn, repetitions times, with the ratio taken pair by pair.
#   scripts/bench-ta-peers.sh [build-dir] [repetitions]
# SciPy (python3-scipy) is installed for the benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-scipy-setup.sh
source scripts/bench-pairs.sh
scipy_bench_setup bench-ta-peers ta_compare "${1:-}" ta scipy.interpolate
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
    peer=$("$py" bench/ta/peers.py "$work" "$c" "$reps" | ms)
    ratio=$(awk -v p="$peer" -v o="$one" 'BEGIN {printf "%.2f", p / o}')
  fi
  echo "| $c | $one ms | $all ms | $oneg ms | $allg ms | $peer ms | $ratio |"
done
echo
echo "Whole commands in turn (one pass over the points each, ours on one thread): seconds of ours, of the peer, ours / peer"
for c in spline2 spline3; do
  echo "$c: $(time_pairs "$reps" "'$bench' eval '$work' $c 0 1 1" "'$py' bench/ta/peers.py '$work' $c 1")"
done
