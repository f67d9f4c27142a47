#!/usr/bin/env bash
# Compiles the library's units that hold inline assembly with clang, under the flags of
# scripts/fuzz.sh and without optimization: clang checks register bindings and operand
# types more strictly than GCC, and the fuzz build is the tree's clang build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mapfile -t units < <(grep -rlE '__asm__|asm volatile' src --include='*.cpp' | sort)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
flags=(-std=c++17 -DBOOST_ALL_NO_LIB -Isrc -Iinclude -fPIC -ffp-contract=off -fopenmp -Wall -Wextra
       -Wno-unused-parameter -Wno-unknown-warning-option -Werror)
for unit in "${units[@]}"; do
  for mode in "-O2 -g -fsanitize=fuzzer-no-link,address,undefined" "-O0"; do
    # shellcheck disable=SC2086
    clang++ "${flags[@]}" $mode -c "$unit" -o "$out/unit.o"
  done
  echo "clang: $unit"
done
