#!/usr/bin/env bash
# Checks that a shared library exports exactly the functions its public headers declare:
# every declared function is exported, and nothing else is.
# usage: check_exports.sh [--also <symbol>]... <library.so> <header>...
# (--also names a symbol the library exports besides the declared functions.)
set -euo pipefail
also=()
while [ "${1:-}" = "--also" ]; do
  also+=("$2")
  shift 2
done
lib=$1
shift

declared=$(grep -hoE '^QX_API[^(]*[^A-Za-z0-9_](QX[A-Za-z0-9_]*|Java_[A-Za-z0-9_]*)[[:space:]]*\(' "$@" \
             | sed -E 's/.*[^A-Za-z0-9_]((QX|Java_)[A-Za-z0-9_]*)[[:space:]]*\($/\1/'
           for s in "${also[@]}"; do echo "$s"; done)
declared=$(echo "$declared" | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)

missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
status=0
if [ -n "$missing" ]; then
  echo "declared but not exported:"; echo "$missing" | sed 's/^/  /'; status=1
fi
if [ -n "$extra" ]; then
  echo "exported but not declared:"; echo "$extra" | sed 's/^/  /'; status=1
fi
n=$(echo "$declared" | grep -c . || true)
if [ "$status" -eq 0 ]; then
  echo "$n declared functions, all exported, nothing else exported"
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
fi
exit $status
