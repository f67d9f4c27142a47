#!/usr/bin/env bash
# Counts, per row set, how many rows of the verdict table reach their optimum: SciPy's SLSQP
# (analytic gradients, and its own finite differences) beside ours per technique and
# gradient kind. The rows are those of bench/opt/verdict/VerdictRows.h: HS21, HS35, HS71,
# HS76, the far quadratic and the chained Rosenbrock sum of 2, 10 and 100 variables on
# [-5, 5], each given as W f + C (W from 1e-8 to 1e8, C from 1e4 to 1e10, or shifted to 0 at
# the start). A row reaches its problem within 1e-5 max(1, |f*|) of f* in the problem's
# units, the box and constraints held to 1e-6 relative. Ours are the C table test's runs
# (tests/capi/opt_verdict_table_test.c, every technique, with --rows); SciPy evaluates the
# same functions through the rows' shared library (ctypes). A count table, not a timing.
#   scripts/bench-opt-verdict.sh [build-dir] [problem ...]
# Without a build directory it builds the release preset's rows library and table test first.
# The peer (python3-scipy) is installed here, for the benchmark only; the library never
# links it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
shift || true
if [ -z "$build" ]; then
  bash scripts/build.sh release verdict_problems capi_opt_verdict_table
  build=build/release
fi
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-verdict libverdict_problems.so "$build" opt/verdict scipy.optimize
table="$build/tests/capi/capi_opt_verdict_table"
if [ ! -x "$table" ]; then
  echo "bench-opt-verdict: $table not found" >&2
  exit 1
fi
# The table test fails where a row breaks its rule; its rows are what is counted here.
if [ $# -gt 0 ]; then
  for t in default SQP SQ2P FD MoM QP NCG Powell NLS RL SBO; do
    "$table" "$t" "$@" --rows 2>"$work/ours-$t.log" || true
  done
else
  "$table" --rows 2>"$work/ours.log" || true
fi >"$work/ours.tsv"
"$py" bench/opt/verdict/verdict_scipy.py "$build/bench/opt/verdict/libverdict_problems.so" "$@" >"$work/scipy.tsv"
"$py" - "$work/scipy.tsv" "$work/ours.tsv" <<'PYEOF'
import sys
rows = []
for path in sys.argv[1:]:
    rows += [l.rstrip("\n").split("\t") for l in open(path) if l.startswith("row\t")]
# row, technique, gradients, problem, variant, status (SciPy: success), f, reached, evaluations, message
problems, techniques = [], []
for r in rows:
    if r[3] not in problems:
        problems.append(r[3])
    if r[1] not in techniques:
        techniques.append(r[1])
peer = [t for t in techniques if t.startswith("SciPy")]
ours = [t for t in techniques if t not in peer]
print("Rows that reach f* (|f - f*| <= 1e-5 max(1, |f*|) in the problem's units, violation <= 1e-6 relative); "
      "each cell counts the rows of one problem (10 variants each: x1e-8, x1e-4, x1, x1e4, x1e8, +1e4, +1e6, "
      "+1e10, -f(x0), x1e-8-f(x0)).")
print("SciPy: rows reached. Ours: rows reached with status 0 (rows reached whatever the status); "
      "'-' where the technique does not take the problem.")
for gradients in ("analytic", "differenced"):
    print()
    print("%s gradients" % gradients.capitalize())
    columns = peer + ours
    print("| problem | " + " | ".join(c.replace("SciPy-", "SciPy ").replace("-SLSQP", " SLSQP") for c in columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    totals = {c: [0, 0, 0] for c in columns}
    for p in problems:
        cells = []
        for c in columns:
            mine = [r for r in rows if r[1] == c and r[2] == gradients and r[3] == p]
            if not mine:
                cells.append("-")
                continue
            reached = sum(r[7] == "1" for r in mine)
            claimed = sum(r[7] == "1" and r[5] == "0" for r in mine)
            t = totals[c]
            t[0] += claimed
            t[1] += reached
            t[2] += len(mine)
            cells.append("%d / %d" % (reached, len(mine)) if c in peer else "%d (%d) / %d" % (claimed, reached, len(mine)))
        print("| %s | %s |" % (p, " | ".join(cells)))
    print("| all | %s |" % " | ".join(
        ("%d / %d" % (totals[c][1], totals[c][2]) if c in peer else "%d (%d) / %d" % tuple(totals[c])) for c in columns))
PYEOF
