#!/usr/bin/env bash
# Times the optimizer's linear solvers against Eigen's own on the same systems
# (bench/opt/linsolve/LinsolveCases.h), each side as a whole command
# (bench/opt/linsolve/opt_linsolve_case CASE ours|eigen REPETITIONS) run in turn, A B A B,
# the ratio ours / Eigen taken pair by pair and its median printed: on one processor with
# one OpenMP thread, and on all processors (OpenMP threads that wait passively on both sides:
# on a machine shared with other work, spinning threads cost Eigen's products whole seconds).
#   scripts/bench-opt-linsolve.sh [--reps R] [build-dir]
# Without a build directory it builds the release preset's runner first.
set -euo pipefail
cd "$(dirname "$0")/.."
reps=7 build=
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
if [ -z "$build" ]; then
  bash scripts/build.sh release opt_linsolve_case >/dev/null
  build=build/release
fi
case_bin="$build/bench/opt/linsolve/opt_linsolve_case"
. scripts/bench-pairs.sh
# Solves per command, so that each command runs for about a second.
declare -A count=([ldlt]=150 [kkt]=100 [qr]=1000 [pcg]=400 [lsmr]=400)
printf '| case | threads | ours s | Eigen s | ours / Eigen |\n|---|---|---|---|---|\n'
for threads in 1 all; do
  for c in ldlt kkt qr pcg lsmr; do
    if [ $threads = 1 ]; then
      prefix="OMP_NUM_THREADS=1 taskset -c 0"
    else
      prefix="OMP_WAIT_POLICY=passive"
    fi
    read -r a b r < <(time_pairs "$reps" "$prefix $case_bin $c ours ${count[$c]}" \
      "$prefix $case_bin $c eigen ${count[$c]}")
    printf '| %s x %s | %s | %s | %s | %s |\n' "$c" "${count[$c]}" "$threads" "$a" "$b" "$r"
  done
done
