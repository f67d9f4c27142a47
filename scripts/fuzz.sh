#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on the libraries) and runs each for a while. Not part of CI or the normal build.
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

for t in "${targets[@]}"; do
  exe="$(find "$build" -name "$t" -type f -perm -u+x | head -n1)"
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  # Seeds: a chunk "info" with a 4-byte body, the same after a field selector, an empty log.
  printf '\x00\x18\x00\x00\x00\x00\x00\x00\x00\xff\x38\x7c\x0c\x04\x00\xe6\x00info\x01\x00\x00\x00' >"$corpus/seed-chunk"
  printf '\x01\x00\x03\x00\x00\x00abc\x03\x02\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x05\x80' >"$corpus/seed-fields"
  printf '\x02\x26\x00\x00\x00{d8a0233b-8c39-428c-b439-e5fe2d9592f5}' >"$corpus/seed-log"
  echo "== $t for ${seconds}s"
  (cd "$build" && "$exe" "$corpus" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -timeout=10 -print_final_stats=1 "$@")
done
