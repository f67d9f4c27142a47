#!/usr/bin/env bash
# Peak resident memory of runs on chained Rosenbrock against the number of variables and of
# evaluations, with analytic and differenced gradients, beside SciPy's L-BFGS-B held to the
# same number of objective calls (scale_scipy.py). Each row is run in alternating pairs, ours
# then the peer, each a whole process; every run prints one line (see memory_anvil.c and
# scale_scipy.py for the columns), and the load average comes before each pair. Each run is
# held to an address space of 4 GB, so that one that grows without bound ends with status 12.
#   memory_table.sh [build-dir] [technique]
# ANVIL_MEMORY_METHODS (default "analytic numerical"), ANVIL_MEMORY_N (default
# "2000 5000 10000 20000") and ANVIL_MEMORY_EVALUATIONS (default "500 2000 8000 32000") choose
# the rows; ANVIL_MEMORY_REPS sets the pairs per row (default 1); ANVIL_MEMORY_PEER=none
# leaves the peer out.
set -euo pipefail
build=${1:-build/release}
technique=${2:-[NCG]}
program="$build/bench/opt/scale/memory_anvil"
peer=${ANVIL_MEMORY_PEER:-scipy}
py=/usr/bin/python3
if [ "$peer" != none ] && ! "$py" -c "import scipy.optimize" 2>/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3-scipy >/dev/null
fi
for method in ${ANVIL_MEMORY_METHODS:-analytic numerical}; do
  for n in ${ANVIL_MEMORY_N:-2000 5000 10000 20000}; do
    for evaluations in ${ANVIL_MEMORY_EVALUATIONS:-500 2000 8000 32000}; do
      for _ in $(seq "${ANVIL_MEMORY_REPS:-1}"); do
        echo "load $(cut -d' ' -f1 /proc/loadavg)"
        (ulimit -v 4000000; "$program" "$n" "$method" "$evaluations" 120 "$technique" 2>/dev/null) || true
        if [ "$peer" != none ]; then
          (ulimit -v 4000000; "$py" "$(dirname "$0")/scale_scipy.py" "$n" "$method" rosenbrock "$evaluations") || true
        fi
      done
    done
  done
done
