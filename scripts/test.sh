#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: scripts/test.sh [preset]
# The preset is release by default; asan, tsan and debug are the others.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
bash scripts/build.sh "$preset"
ctest --preset "$preset"
