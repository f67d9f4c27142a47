#!/usr/bin/env bash
# Peak resident memory of runs on chained Rosenbrock against the number of variables and of
# evaluations, with analytic and differenced gradients, one memory_anvil line per run (see
# memory_anvil.c for the columns), with the load average first. Each run is held to an
# address space of 4 GB, so that one that grows without bound ends with status 12.
#   memory_table.sh [build-dir] [technique]
set -euo pipefail
build=${1:-build/release}
technique=${2:-[NCG]}
program="$build/bench/opt/scale/memory_anvil"
uptime
for method in analytic numerical; do
  for n in 2000 5000 10000 20000; do
    for evaluations in 500 2000 8000 32000; do
      (ulimit -v 4000000; "$program" "$n" "$method" "$evaluations" 120 "$technique" 2>/dev/null) || true
    done
  done
done
