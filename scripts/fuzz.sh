#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on the libraries) and runs each for a while, starting from the seeds kept in
# tests/fixtures/fuzz/storage. Not part of CI or the normal build; the seeds themselves are
# replayed by the ordinary test anvil_qx_storage_fuzz_replay. After a change of a stored
# form, ANVIL_WRITE_FUZZ_SEEDS=1 on that test rewrites them.
#   scripts/fuzz.sh [seconds per target, default 120] [extra libFuzzer arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ANVIL_FUZZ_BUILD:-$root/build/fuzz}"
seconds="${1:-120}"
shift || true

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DANVIL_WERROR=OFF \
  -DANVIL_SANITIZE="fuzzer-no-link;address;undefined" -DANVIL_FUZZ=ON \
  -DANVIL_BUILD_TESTS=OFF -DANVIL_BUILD_BENCH=OFF >/dev/null

targets=(StorageReaders_fuzz)
cmake --build "$build" --target "${targets[@]}" -j"$(nproc)"

# One thread per run: the library's worker pool gains nothing on inputs this small, and
# under the fuzzer's compare tracing its threads contend for the same tables (a refit of
# a smoothed spline's accuracy estimates took 25 times the CPU time of one thread).
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-1}"

for t in "${targets[@]}"; do
  exe="$(find "$build" -name "$t" -type f -perm -u+x | head -n1)"
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  # Seeds: the records the writers produce, kept in the tree (the replay test checks
  # them); what the fuzzer finds on top stays in the build folder.
  seeds="$root/tests/fixtures/fuzz/storage"
  cp -n "$seeds"/* "$corpus"/
  echo "== $t for ${seconds}s"
  (cd "$build" && "$exe" "$corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 "$@")
done
