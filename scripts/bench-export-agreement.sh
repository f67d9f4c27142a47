#!/usr/bin/env bash
# The agreement of the exported code with the library, as the README's table gives it: every
# case of the agreement test (tests/capi/approx_export_test.c, "agreement N"), each model
# measured at 1000 points inside the box of its training inputs, at 100 points in that box
# scaled about its centre by 10 and at 100 scaled by 1e6 (C99 under gcc -std=c99 -O2, C#
# under mono, the Octave function under octave-cli, where they are installed). Prints, for
# each row of the table, the largest relative difference of each point set and the row as
# the table writes it: twice the largest difference over the three sets, rounded up to one
# digit (0: the same bits).
#
# Usage: scripts/bench-export-agreement.sh [build directory] [parallel runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
jobs="${2:-4}"
program="$build/tests/capi/capi_approx_export"
[ -x "$program" ] || { echo "no $program: build the target capi_approx_export first" >&2; exit 2; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cases=$(grep -o 'foreach(_agreement RANGE [0-9]* [0-9]*)' "$root/tests/capi/CMakeLists.txt" | grep -o '[0-9]*)$' |
  tr -d ')' | sort -n | tail -1)
seq 0 "$cases" | xargs -P "$jobs" -I{} sh -c \
  "'$program' '$root/tests/fixtures/models' agreement {} '$root/README.md' all > '$out/{}.log' 2>&1 || true"
cat "$out"/*.log | python3 -c '
import math, re, sys
rows = {}
order = []
for line in sys.stdin:
    m = re.match(r"^(.*) \((estimates|no estimates), (inside|x10|x1e6)\): C99 (\S+) (\S+) (\S+) (\S+); Octave (\S+) \S+ \S+ \S+; C# (\S+) (\S+) (\S+) (\S+)$", line.strip())
    if not m:
        continue
    row, ae, points = m.group(1), m.group(2) == "estimates", m.group(3)
    v = [float(x) for x in m.groups()[3:]]
    c99v, c99g, c99e, c99eg, octv, csv, csg, cse, cseg = v
    figures = [c99v, csv, octv, max(c99g, csg), c99e, cse, max(c99eg, cseg)]
    if row not in rows:
        rows[row] = {"ae": ae, "sets": {}}
        order.append(row)
    rows[row]["sets"][points] = figures
def shown(x):
    if x == 0:
        return "0"
    if math.isinf(x):
        return "inf"
    e = math.floor(math.log10(2 * x))
    d = math.ceil(2 * x / 10 ** e - 1e-9)
    if d >= 10:
        d, e = 1, e + 1
    return "%de%d" % (d, e) if e < -2 or e > 2 else ("%g" % (d * 10 ** e))
print("| model | C99 values | C# values | Octave values | gradients | C99 estimates | C# estimates | estimate gradients |")
print("|---|---|---|---|---|---|---|---|")
for row in order:
    sets = rows[row]["sets"]
    worst = [max(s[k] for s in sets.values()) for k in range(7)]
    cells = [shown(w) for w in worst]
    if not rows[row]["ae"]:
        cells[4] = cells[5] = cells[6] = "\u2014"
    print("| %s | %s |" % (row, " | ".join(cells)))
    for name in ("inside", "x10", "x1e6"):
        if name in sets:
            print("  %-6s %s" % (name, " ".join("%.3g" % x for x in sets[name])), file=sys.stderr)
'
