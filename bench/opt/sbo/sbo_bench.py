"""Runs the expensive-problem benchmark and prints its tables: for every case (problem and
budget) and seed, our runner (sbo_anvil) and then each peer (sbo_peers.py), one whole
command per run, in turn (ours, EGO, DE, DIRECT, BOBYQA, ours, ...), each command timed from
its start to its end. Every runner prints its own row (success, evaluations, best f, the
run's own wall time and time per value); the whole-command times give the ratios ours / peer,
taken pair by pair (same case and seed), their median reported.
    python3 sbo_bench.py BUILD-DIR SEEDS THREADS-TEXT PIN... -- CASE...
CASE is PROBLEM:BUDGET (BRANIN:30); PIN the command prefix that pins the runs (may be empty).
ANVIL_BENCH_SBO_RUNNERS picks the runners (default: ours EGO differential_evolution
GN_DIRECT_L LN_BOBYQA)."""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
build, seeds, threads = sys.argv[1], int(sys.argv[2]), sys.argv[3]
split = sys.argv.index("--")
pin, cases = sys.argv[4:split], [c.split(":") for c in sys.argv[split + 1:]]
ours = os.path.join(build, "bench", "opt", "sbo", "sbo_anvil")
lib = os.path.join(build, "bench", "opt", "hs", "libhs_problems.so")
runners = os.environ.get("ANVIL_BENCH_SBO_RUNNERS", "ours EGO differential_evolution GN_DIRECT_L LN_BOBYQA").split()
peers = [m for m in runners if m != "ours"]
# The peers' command prefix (scripts/bench-scipy-setup.sh): the system's OpenBLAS, loaded by
# path, at the thread count of the run.
peer = os.environ["ANVIL_BENCH_PEER_PREFIX"].split()


def run(cmd, env=None):
    t = time.perf_counter()
    try:
        p = subprocess.run(pin + cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env,
                           check=False)
    except OSError as e:
        return None, 0.0, str(e)
    ms = (time.perf_counter() - t) * 1e3
    lines = [l.split("\t") for l in p.stdout.splitlines() if l.strip()]
    if p.returncode != 0 or len(lines) != 1:
        return None, ms, "exit %d, %d rows" % (p.returncode, len(lines))
    return lines[0], ms, ""


rows, whole, failures = [], {}, []
for problem, budget in cases:
    for seed in range(1, seeds + 1):
        commands = [("ours", [ours, problem, budget, str(seed)], None)] * ("ours" in runners) + [
            (m, peer + ["/usr/bin/python3", os.path.join(here, "sbo_peers.py"), lib, m, problem, budget, str(seed)], None)
            for m in peers]
        for key, cmd, env in commands:
            row, ms, why = run(cmd, env)
            if row is None:
                failures.append("%s %s:%s seed %d: %s" % (key, problem, budget, seed, why))
            else:
                rows.append(row)
                whole[(problem, budget, seed, key)] = ms
        print("sbo-bench: %s:%s seed %d done" % (problem, budget, seed), file=sys.stderr, flush=True)

groups, order = {}, []
for r in rows:
    case = (r[2], int(r[4]))
    if case not in order:
        order.append(case)
    groups.setdefault((case, r[0], r[1]), []).append(r)


def median(values, fmt):
    return fmt % statistics.median(values) if values else "-"


print("%s, %d seeds per case; success: a value f <= f* + 1e-3 max(1, |f*|) among the first <budget> "
      "values; evaluations to success: median over the successful runs; best f: median (worst) of the "
      "best values within the budget; ms: the run's wall time (median); own ms/value: (wall time - time "
      "in the objective) / values (median)" % (threads[0].upper() + threads[1:], seeds))
print("| problem | budget | runner | method | success | evaluations to success | values | best f | ms | "
      "own ms/value | status |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
summary = {}
for key in sorted(groups, key=lambda k: (order.index(k[0]), not k[1].startswith("ours"), k[1], k[2])):
    g = groups[key]
    ok = [int(r[7]) for r in g if r[6] == "1"]
    best = [float(r[9]) for r in g if r[9] != "nan"]
    own = [float(r[11]) for r in g if r[11] != "nan"]
    statuses = sorted({r[12] for r in g})
    # Ours: the solver's message; a peer: how many runs failed, and the first failure.
    messages = sorted({r[13] for r in g if len(r) > 13 and r[13]})
    failed = [r[13] for r in g if r[12] == "5" and len(r) > 13]
    note = ""
    if key[1].startswith("ours") and messages:
        note = ": " + messages[0][:120]
    elif failed:
        note = ": %d failed (%s)" % (len(failed), failed[0][:100])
    over = sum(int(r[8]) > int(r[4]) for r in g)
    if over:
        note += "; %d runs sent more values than the budget" % over
    summary[key] = (len(ok), len(g), statistics.median(ok) if ok else None, statuses)
    print("| %s | %d | %s | %s | %d / %d | %s | %s | %s | %s | %s | %s%s |"
          % (key[0][0], key[0][1], key[1], key[2], len(ok), len(g), median(ok, "%g"),
             median([int(r[8]) for r in g], "%g"),
             "%.6g (%.6g)" % (statistics.median(best), max(best)) if best else "-",
             median([float(r[10]) for r in g], "%.1f"), median(own, "%.3f"), ",".join(statuses), note))

print()
print("Goal per case: ours' success rate at least the best peer's (the peer with the highest rate, the "
      "fewest median evaluations to success among equals), with fewer evaluations to success")
print("| problem | budget | best peer | its success | its evaluations | ours success | ours evaluations | goal |")
print("|---|---|---|---|---|---|---|---|")
for case in order:
    peer_keys = [k for k in summary if k[0] == case and not k[1].startswith("ours")]
    our_keys = [k for k in summary if k[0] == case and k[1].startswith("ours")]
    if not peer_keys:
        continue
    bp = max(peer_keys, key=lambda k: (summary[k][0] / summary[k][1],
                                       -(summary[k][2] if summary[k][2] is not None else float("inf"))))
    ps, pn, pe, _ = summary[bp]
    if our_keys:
        os_, on, oe, our_statuses = summary[our_keys[0]]
        rate_ok = os_ / on >= ps / pn
        fewer = oe is not None and (pe is None or oe < pe)
        goal = "reached" if rate_ok and (fewer or ps == 0) and os_ > 0 else "not reached"
        if our_statuses == ["11"]:
            goal = "not reached: ours refused the problem (status 11)"
        ours_text = ("%d / %d" % (os_, on), "%g" % oe if oe is not None else "-")
    else:
        goal, ours_text = "not run", ("-", "-")
    print("| %s | %d | %s %s | %d / %d | %s | %s | %s | %s |"
          % (case[0], case[1], bp[1], bp[2], ps, pn, "%g" % pe if pe is not None else "-", ours_text[0],
             ours_text[1], goal))

print()
print("Whole commands, %s: each run's command (start-up included) in turn ours, then each peer; ms medians "
      "over the seeds, ratio ours / peer pair by pair (same seed), its median" % threads)
print("| problem | budget | peer | ours ms | peer ms | ours / peer |")
print("|---|---|---|---|---|---|")
for problem, budget in cases:
    for m in peers:
        both = [s for s in range(1, seeds + 1) if (problem, budget, s, "ours") in whole and (problem, budget, s, m) in whole]
        a = [whole[(problem, budget, s, "ours")] for s in both]
        b = [whole[(problem, budget, s, m)] for s in both]
        pairs = [x / y for x, y in zip(a, b) if y > 0]
        if a and b and pairs:
            print("| %s | %s | %s | %.1f | %.1f | %.3f |" % (problem, budget, m, statistics.median(a),
                                                          statistics.median(b), statistics.median(pairs)))
if failures:
    print()
    print("Runs without a row: " + "; ".join(failures))
