#!/usr/bin/env bash
# Compile-time report from the builds' own logs: scripts/compile-report.sh [-n count] [preset|log...]
# For each preset (default: every build/<preset> that has been built), or each .ninja_log
# file named by its path, it prints the compiler time of the objects the last builds made,
# summed and by module folder, the wall time the compiles spanned, the slowest translation
# units, and the link steps (executables, shared and static libraries: count, time, the
# slowest). Objects served from ccache count at
# their cache time, so figures of a cold build come from an empty cache or CCACHE_DISABLE=1.
set -euo pipefail
cd "$(dirname "$0")/.."
count=15
if [ "${1:-}" = "-n" ]; then
  count=$2
  shift 2
fi
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  for d in build/*/; do
    [ -f "$d.ninja_log" ] && presets+=("$(basename "$d")")
  done
fi
if [ ${#presets[@]} -eq 0 ]; then
  echo "compile-report: no build/<preset>/.ninja_log found" >&2
  exit 1
fi
for preset in "${presets[@]}"; do
  log=build/$preset/.ninja_log
  if [ -f "$preset" ]; then
    log=$preset
    preset=$(basename "$preset" .ninja_log)
  fi
  if [ ! -f "$log" ]; then
    echo "compile-report: $log not found" >&2
    continue
  fi
  python3 - "$preset" "$log" "$count" <<'EOF'
import os, sys
preset, path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
# One entry per output: the last build that made it. Lines: start end mtime output hash.
last = {}
links = {}
for line in open(path, encoding="utf-8", errors="replace"):
    if line.startswith("#"):
        continue
    f = line.rstrip("\n").split("\t")
    if len(f) < 4:
        continue
    if f[3].endswith(".o"):
        last[f[3]] = (int(f[0]), int(f[1]))
    elif f[3].endswith((".so", ".a")) or ("/" in f[3] and "." not in os.path.basename(f[3])):
        links[f[3]] = (int(f[1]) - int(f[0])) / 1000.0
if not last:
    print(f"== {preset}: no compiled objects in {path}")
    sys.exit(0)
units = sorted(((e - s) / 1000.0, out) for out, (s, e) in last.items())
units.reverse()
total = sum(t for t, _ in units)
span = (max(e for s, e in last.values()) - min(s for s, e in last.values())) / 1000.0

def unit_name(out):
    # src/tarn/common/CMakeFiles/tarn_common_test.dir/FunctionWrappers_test.cpp.o
    head, _, rest = out.partition("/CMakeFiles/")
    source = rest.split(".dir/", 1)[-1][:-2] if rest else out
    return f"{head}/{source}" if rest else out

folders = {}
for t, out in units:
    folder = out.partition("/CMakeFiles/")[0]
    folders[folder] = folders.get(folder, 0.0) + t
print(f"== {preset}: {len(units)} units, compiler time {total:.0f} s, compiles spanned {span:.0f} s")
print(f"-- slowest {min(count, len(units))} units (s)")
for t, out in units[:count]:
    print(f"{t:8.1f}  {unit_name(out)}")
print(f"-- compiler time by folder (s), largest {min(count, len(folders))}")
for folder, t in sorted(folders.items(), key=lambda kv: -kv[1])[:count]:
    print(f"{t:8.0f}  {folder}")
if links:
    exes = [o for o in links if not o.endswith((".so", ".a"))]
    tests = [o for o in exes if "_test" in os.path.basename(o)]
    print(f"-- link steps: {len(links)} ({len(exes)} executables, {len(tests)} of them tests), "
          f"{sum(links.values()):.0f} s in all")
    for out, t in sorted(links.items(), key=lambda kv: -kv[1])[:min(count, 5)]:
        print(f"{t:8.1f}  {out}")
EOF
done
