#!/usr/bin/env bash
# Installs what is needed, builds and runs the tests of one preset: scripts/test.sh [preset]
# The preset is release by default; asan and debug are the others that run every test, and
# tsan runs the tests labelled "concurrency" (those that start threads or change
# process-wide state). Test cases run on every core. With ANVIL_TIMING_FILE set, the build
# and test wall times are appended to that file.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
start=$(date +%s)
bash scripts/build.sh "$preset"
built=$(date +%s)
status=0
ctest --preset "$preset" -j "$(nproc)" || status=$?
done_at=$(date +%s)
if [ -n "${ANVIL_TIMING_FILE:-}" ]; then
  printf '%-8s build %5ss  tests %5ss\n' "$preset" $((built - start)) $((done_at - built)) >>"$ANVIL_TIMING_FILE"
fi
exit $status
