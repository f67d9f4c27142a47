#!/usr/bin/env bash
# CI as a new machine runs it: scripts/ci-cold.sh [CORES] [REVISION]
# Clones this repository at REVISION (HEAD by default) into a temporary folder and runs
# .ci/run there with an empty compiler cache of its own (CCACHE_DIR inside the folder),
# restricted to the first CORES processors (all by default). Prints the stage times and a
# compile report of each stage's build; the folder is removed at the end, its logs kept in
# KEEP (a folder to copy them to) when that is set.
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${1:-$(nproc)}
revision=${2:-HEAD}
if ! [[ "$cores" =~ ^[1-9][0-9]*$ ]]; then
  echo "ci-cold: CORES must be a positive number, not '$cores'" >&2
  exit 2
fi
all=$(nproc --all)
if [ "$cores" -gt "$all" ]; then
  echo "ci-cold: this machine has $all processors, fewer than $cores" >&2
  exit 2
fi
command -v taskset >/dev/null || { echo "ci-cold: taskset (util-linux) is needed" >&2; exit 2; }
source=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/anvil-ci-cold.XXXXXX")
trap 'rm -rf "$work"' EXIT
git clone -q --no-hardlinks "$source" "$work/repo"
git -C "$work/repo" checkout -q --detach "$revision"
export CCACHE_DIR=$work/ccache
mkdir -p "$CCACHE_DIR"
echo "== ci-cold: $(git -C "$work/repo" rev-parse --short HEAD) on processors 0-$((cores - 1)) of $all, empty cache in $CCACHE_DIR"
echo "== load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
taskset -c "0-$((cores - 1))" bash "$work/repo/.ci/run" || status=$?
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
for log in "$work"/repo/build/ci-logs/*.ninja_log; do
  [ -f "$log" ] && bash scripts/compile-report.sh -n 10 "$log"
done
if [ -n "${KEEP:-}" ]; then
  mkdir -p "$KEEP"
  cp -r "$work"/repo/build/ci-logs/. "$KEEP"/ 2>/dev/null || true
fi
exit $status
