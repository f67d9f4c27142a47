#!/usr/bin/env bash
# The approximation utilities beside NumPy and SciPy on the same generated data: the k-d
# tree over 10^5 points (d = 3 and 8) with 10^4 shell and 10^4 equal-point queries beside
# scipy.spatial.cKDTree (query_ball_point), the distance table of 5000 points (d = 8)
# beside scipy.spatial.distance.cdist, unique points of 10^6 rows of 4 inputs (10 %
# repeated) beside numpy.unique(axis=0), and the error statistics of 10^6 predictions of 4
# outputs beside the same formulas in NumPy. Whole processes are timed, ours on one thread
# and on all, alternating with the peer (the "setup" case times the data generation and
# the start-up alone). Each case's check figure is printed by both sides.
#   scripts/bench-utilities-peers.sh [build-dir] [runs]
# python3-scipy is installed here, for this benchmark only; the peer runs on the system's
# OpenBLAS at the thread count of ours (scripts/bench-scipy-setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-pairs.sh
build=${1:-}
runs=${2:-5}
if [ -z "$build" ]; then
  bash scripts/build.sh release approx_utilities_compare
  build=build/release
fi
bench="$build/bench/approx/approx_utilities_compare"
if [ ! -x "$bench" ]; then
  echo "bench-utilities-peers: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
  exit 1
fi
py=/usr/bin/python3
if ! "$py" -c "import numpy, scipy" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-scipy >/dev/null
fi
# shellcheck source=scripts/bench-scipy-setup.sh
source scripts/bench-scipy-setup.sh
peer="scripts/bench-utilities-peers.py"
for c in setup kdtree3 kdtree8 distance unique stats; do
  echo "== $c: check figures (ours, peer)"
  "$bench" "$c"
  "$py" "$peer" "$c"
  for threads in 1 all; do
    omp=""
    [ "$threads" = 1 ] && omp="OMP_NUM_THREADS=1 "
    peer_at "$threads"
    read -r a b r < <(time_pairs "$runs" "$omp$bench $c" "${peer_cmd[*]} $py $peer $c")
    echo "-- $c, ours on $threads thread(s) (A) vs the peer (B), $runs pairs in turn:" \
         "A $a s, B $b s, A/B $r (median of the pair ratios)"
  done
done
