#!/usr/bin/env bash
# The status of a run beside the distance of its answer from the known optimum, for the
# objective multiplied by weights from 1e-8 to 1e8 (bench/opt/scale/stationarity_anvil): one
# line per run (problem n W method technique status values gradients f f-f* distance
# projected-gradient message). Evaluation counts, statuses and values only; no timings.
#   bench/opt/scale/stationarity_table.sh [build-dir] [problem] [n ...]
# (defaults: build/release, "weighted", n = 99 100 1000). STATIONARITY_WEIGHTS and
# STATIONARITY_METHODS override the weights (default 1e-8 1e-4 1 1e4 1e8) and the gradient
# kinds (default "analytic numerical"); STATIONARITY_LIMIT is each run's limit in seconds of
# wall time (default 300), after which the line says "timeout".
set -uo pipefail
cd "$(dirname "$0")/../../.."
build=${1:-build/release}
problem=${2:-weighted}
shift 2 2>/dev/null || shift $#
sizes=${*:-99 100 1000}
weights=${STATIONARITY_WEIGHTS:-1e-8 1e-4 1 1e4 1e8}
methods=${STATIONARITY_METHODS:-analytic numerical}
limit=${STATIONARITY_LIMIT:-300}
ours="$build/bench/opt/scale/stationarity_anvil"
[ -x "$ours" ] || { echo "stationarity_table: $ours not found" >&2; exit 1; }
for method in $methods; do
  for n in $sizes; do
    for w in $weights; do
      timeout "$limit" "$ours" "$problem" "$n" "$w" "$method" || echo "$problem $n $w $method timeout"
    done
  done
done
