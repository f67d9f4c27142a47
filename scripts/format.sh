#!/usr/bin/env bash
# Formats the C and C++ files the current change touches (against HEAD, or against the
# revision given): scripts/format.sh [base]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD}
files=$( { git diff --name-only --diff-filter=ACMR "$base"; git ls-files --others --exclude-standard; } \
         | grep -E '\.(c|cc|cpp|h|hpp)$' | sort -u || true)
[ -n "$files" ] && clang-format -i $files
exit 0
