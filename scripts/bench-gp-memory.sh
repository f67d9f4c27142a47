#!/usr/bin/env bash
# The memory a dense Gaussian-process training holds: bench/gp/gp_training_memory (n points
# in 3 inputs, "GP" at its defaults, two processors) at n = 300, 1000 and 2000, each run's
# peak resident set (/usr/bin/time -v) and, where heaptrack is installed, its peak heap and
# the allocation sites of that peak; then n = 2000 under address-space limits (ulimit -v) from
# 900000 kB down to 650000 kB (bench/gp/gp_training_memory_counted, which counts the failed
# allocations of the matrix storage), where the build either gives the model of the
# unlimited run or is refused with code 12 before any matrix allocation fails.
#   scripts/bench-gp-memory.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
if [ -z "$build" ]; then
  bash scripts/build.sh release gp_training_memory gp_training_memory_counted
  build=build/release
fi
driver="$build/bench/gp/gp_training_memory"
[ -x "$driver" ] || { echo "bench-gp-memory: $driver not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in 300 1000 2000; do
  /usr/bin/time -v "$driver" "$n" 2 >"$out/run" 2>"$out/time"
  echo "$(cat "$out/run"); peak RSS $(grep 'Maximum resident' "$out/time" | awk '{print $NF}') kB"
  if command -v heaptrack >/dev/null; then
    heaptrack -o "$out/heap_$n" "$driver" "$n" 2 >/dev/null 2>&1
    heaptrack_print -f "$out/heap_$n".zst --print-peaks 1 --print-allocators 0 --print-temporary 0 \
      --print-leaks 0 --peak-limit 4 -s 0 2>/dev/null |
      grep -E -A1 '^peak heap memory|peak memory consumed over' | grep -v -E '^--$|^\s+in /' | sed 's/^/  /'
  fi
done
for limit in 900000 880000 800000 750000 700000 650000; do
  echo "ulimit -v $limit: $( (ulimit -v "$limit"; "${driver}_counted" 2000 2) 2>&1 | tail -1)"
done
