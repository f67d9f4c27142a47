#!/usr/bin/env bash
# Configures and builds one preset (release by default): scripts/build.sh [preset] [targets...]
# Without targets it builds the preset's own (the tsan preset builds only what the
# concurrency-labelled tests need).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
shift || true
bash scripts/install-deps.sh
# ccache, when present, hashes paths relative to this clone (CCACHE_BASEDIR, NOHASHDIR and
# the pch sloppiness travel with the compiler command: cmake/CompilerFlags.cmake), so a
# clone in another folder rebuilds from the same cache.
cmake --preset "$preset" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build --preset "$preset" --target "$@"
else
  cmake --build --preset "$preset"
fi
