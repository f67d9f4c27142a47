"""Runs the robust design benchmark and prints its tables: for every problem and seed, our
runner (rdo_anvil, evaluation limit 400) and then each peer (rdo_peers.py: SLSQP on a
sample-average approximation, and OpenTURNS' EGO on it for the unconstrained problems), one
whole command per run, in turn (ours, SLSQP, EGO, ours, ...), each timed from its start to its
end. The rows give the success rate, the user evaluations (one per realisation), the error
that decides success and the wall time; the whole-command times give the ratios ours / peer,
taken pair by pair (same problem and seed), their median reported.
    python3 rdo_bench.py BUILD-DIR SEEDS THREADS-TEXT PIN..."""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
build, seeds, threads, pin = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
ours = os.path.join(build, "bench", "opt", "robust", "rdo_anvil")
problems = os.environ.get("ANVIL_BENCH_RDO_PROBLEMS", "MEAN CHANCE FRONT").split()
peers = {"MEAN": ["SLSQP", "EGO"], "CHANCE": ["SLSQP"], "FRONT": ["SLSQP", "EGO"]}


# The peers' prefix (OpenBLAS at our thread count), set by scripts/bench-scipy-setup.sh.
peer_prefix = os.environ.get("ANVIL_BENCH_PEER_PREFIX", "").split()


def run(cmd):
    t = time.perf_counter()
    p = subprocess.run(pin + cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    ms = (time.perf_counter() - t) * 1e3
    lines = [l.split("\t") for l in p.stdout.splitlines() if l.strip()]
    return (lines[0] if p.returncode == 0 and len(lines) == 1 else None), ms


rows, whole = {}, {}
for problem in problems:
    for seed in range(1, seeds + 1):
        commands = [("ours", [ours, problem, "400", str(seed)])] + [
            (m, peer_prefix + ["/usr/bin/python3", os.path.join(here, "rdo_peers.py"), m, problem, str(seed)]) for m in peers[problem]]
        for key, cmd in commands:
            row, ms = run(cmd)
            whole[(problem, seed, key)] = ms
            rows.setdefault((problem, key), []).append(row)
        print("rdo-bench: %s seed %d done" % (problem, seed), file=sys.stderr, flush=True)


def med(values, fmt):
    return fmt % statistics.median(values) if values else "-"


print("%s, %d seeds; success: within the problem's tolerance (rdo_anvil.c); user evaluations: one per "
      "realisation (median); error: the distance that decides success (median); ms: whole command (median)"
      % (threads[0].upper() + threads[1:], seeds))
print("| problem | runner | success | user evaluations | error | ms |")
print("|---|---|---|---|---|---|")
summary = {}
for (problem, key), g in rows.items():
    ok = [r for r in g if r is not None]
    succ = [r for r in ok if r[5] == "1"]
    users = [int(r[6]) for r in ok]
    errors = [float(r[7]) for r in ok if r[7] != "nan"]
    ms = [whole[(problem, s, key)] for s in range(1, seeds + 1)]
    summary[(problem, key)] = (len(succ), len(g), statistics.median(users) if users else None)
    print("| %s | %s | %d / %d | %s | %s | %s |" % (problem, key, len(succ), len(g), med(users, "%g"),
                                                   med(errors, "%.4g"), med(ms, "%.1f")))
print()
print("Goal: within the tolerance with fewer user evaluations than the best peer (the peer with the highest "
      "success rate, the fewest evaluations among equals)")
print("| problem | best peer | its success | its evaluations | ours success | ours evaluations | goal |")
print("|---|---|---|---|---|---|---|")
for problem in problems:
    cands = [k for k in summary if k[0] == problem and k[1] != "ours"]
    bp = max(cands, key=lambda k: (summary[k][0] / summary[k][1], -(summary[k][2] or float("inf"))))
    ps, pn, pe = summary[bp]
    os_, on, oe = summary[(problem, "ours")]
    goal = "reached" if os_ / on >= ps / pn and os_ > 0 and (pe is None or (oe is not None and oe < pe)) else "not reached"
    print("| %s | %s | %d / %d | %s | %d / %d | %s | %s |" % (problem, bp[1], ps, pn, pe, os_, on, oe, goal))
print()
print("Whole commands, %s: ratio ours / peer pair by pair (same seed), median" % threads)
print("| problem | peer | ours ms | peer ms | ours / peer |")
print("|---|---|---|---|---|")
for problem in problems:
    for m in peers[problem]:
        a = [whole[(problem, s, "ours")] for s in range(1, seeds + 1)]
        b = [whole[(problem, s, m)] for s in range(1, seeds + 1)]
        print("| %s | %s | %.1f | %.1f | %.3f |" % (problem, m, statistics.median(a), statistics.median(b),
                                                   statistics.median([x / y for x, y in zip(a, b)])))
