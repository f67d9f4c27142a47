#!/usr/bin/env bash
# Times the dense kernels (dgemm, dsyrk, Cholesky) and the LAPACK paths (dposv: Cholesky
# and one solve, dgeqrf, dgeqp3, dsyev and dgesvd without vectors) against OpenBLAS as whole commands
# (bench/linalg/linalg_kernel_case KERNEL N ours|openblas REPETITIONS THREADS) run in turn,
# A B A B, and prints the median ratio OpenBLAS / ours taken pair by pair (above 1: ours is
# faster), on one processor and on all processors.
#   scripts/bench-kernels-pairs.sh [--reps R] [--sizes "N ..."] [--kernels "K ..."] [build-dir]
# Without a build directory it builds the release preset's runner first. Each command
# repeats its kernel so that it runs for a fraction of a second at least; the set-up
# (random matrices) is part of both sides' time and small next to the kernel's.
set -euo pipefail
cd "$(dirname "$0")/.."
reps=5 build= sizes="64 1024 2048"
kernels="dgemm dsyrk dpotrf dposv dgeqrf dgeqp3 dsyev dgesvd"
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=$2; shift ;;
    --sizes) sizes=$2; shift ;;
    --kernels) kernels=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
if [ -z "$build" ]; then
  bash scripts/build.sh release linalg_kernel_case >/dev/null
  build=build/release
fi
case_bin="$build/bench/linalg/linalg_kernel_case"
. scripts/bench-pairs.sh
# Kernel calls per command by kernel and size: a Cholesky factorization costs a sixth of a
# product's operations, so it gets four times the calls. The LAPACK paths get the calls
# that make one command last a few tenths of a second on one processor.
count() {
  local c
  case $1 in
    dposv | dgeqrf | dgeqp3 | dsyev | dgesvd)
      case $2 in
        64) c=1000 ;;
        256) c=40 ;;
        1024) c=2 ;;
        *) c=1 ;;
      esac
      case $1 in
        dposv) c=$((4 * c)) ;;
        dgeqrf) c=$((2 * c)) ;;
      esac
      echo $c
      return
      ;;
  esac
  case $2 in
    64) c=20000 ;;
    256) c=300 ;;
    1024) c=8 ;;
    *) c=2 ;;
  esac
  [ "$1" = dpotrf ] && c=$((4 * c))
  echo $c
}
echo "bench-kernels-pairs: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
printf '| kernel | n | calls | threads | ours s | OpenBLAS s | OpenBLAS / ours |\n|---|---|---|---|---|---|---|\n'
for threads in 1 all; do
  if [ $threads = 1 ]; then
    prefix="OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 taskset -c 0" t=1
  else
    prefix="OMP_WAIT_POLICY=passive" t=0
  fi
  for k in $kernels; do
    for n in $sizes; do
      c=$(count "$k" "$n")
      read -r a b r < <(time_pairs "$reps" "$prefix $case_bin $k $n ours $c $t" \
        "$prefix $case_bin $k $n openblas $c $t")
      # time_pairs gives ours / OpenBLAS in time; the rate ratio is its inverse.
      printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$k" "$n" "$c" "$threads" "$a" "$b" \
        "$(awk -v x="$r" 'BEGIN {printf "%.2f", (x > 0 ? 1 / x : 0)}')"
    done
  done
done
