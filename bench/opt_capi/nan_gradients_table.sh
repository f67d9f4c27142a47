#!/bin/sh
# The table of nan_gradients_anvil: each size with finite and with all-NaN gradients, each run
# repeated, against the library in the directory given (the build's own by default, e.g.
# another checkout's build/release/src/anvil/lib for the figures before a change). Each line
# carries the one-minute load average before and after its run: the times mean something only
# where that stays below the number of cores.
#   bench/opt_capi/nan_gradients_table.sh [library-dir] [repeats] [sizes...]
here=$(dirname "$0")
program=${PROGRAM:-$here/../../build/release/bench/opt_capi/nan_gradients_anvil}
library=${1:-}
repeats=${2:-3}
[ $# -ge 2 ] && shift 2 || shift $#
sizes=${*:-4000 16000 100000}
echo "n  gradients  status  design-status  points  gradient-points  seconds  load-before  load-after"
for n in $sizes; do
  for kind in finite nan; do
    r=0
    while [ "$r" -lt "$repeats" ]; do
      if [ -n "$library" ]; then
        LD_LIBRARY_PATH=$library "$program" "$n" "$kind"
      else
        "$program" "$n" "$kind"
      fi
      r=$((r + 1))
    done
  done
done
