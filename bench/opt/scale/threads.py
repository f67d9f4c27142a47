"""How the thread count moves the time of scale_anvil runs: for each problem and n, every
round runs one whole process per thread count in turn (1, 2, 4, 7 by default), so that a
drift of the machine's speed reaches all counts of a round alike. Prints the median of the
runs' own solve seconds at 1 thread and, per other count, the median over the rounds of
(seconds at t threads) / (seconds at 1 thread) of the same round, with the load average
before and after (the figures mean little on a loaded machine). Also checks that every
run of a problem and n printed the same objective. Beside each of our runs the round runs
SciPy's L-BFGS-B (scale_scipy.py) on the same problem with the same thread count for its
libraries, and prints its figures the same way after ours; ANVIL_THREADS_PEER=none leaves
it out.
threads.py path/to/scale_anvil [rounds] [n,n,...] [problem,problem,...] [threads,threads,...]"""
import os
import statistics
import subprocess
import sys


def run(runner, n, problem, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    line = subprocess.run([runner, str(n), "analytic", "", "", problem], env=env, capture_output=True, text=True,
                          check=True).stdout.split()
    return float(line[-1]), line[7]


def peer(n, problem, threads):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scale_scipy.py")
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS=str(threads))
    line = subprocess.run(["/usr/bin/python3", script, str(n), "analytic", problem], env=env, capture_output=True,
                          text=True, check=True).stdout.split()
    return float(line[-1]), line[7]


def main():
    runner = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    sizes = [int(v) for v in (sys.argv[3] if len(sys.argv) > 3 else "100,200,1000,5000").split(",")]
    problems = (sys.argv[4] if len(sys.argv) > 4 else "quadratic,separable").split(",")
    counts = [int(v) for v in (sys.argv[5] if len(sys.argv) > 5 else "1,2,4,7").split(",")]
    if counts[0] != 1:
        counts.insert(0, 1)
    load = "%.2f %.2f %.2f" % os.getloadavg()
    sides = [("ours", run)]
    if os.environ.get("ANVIL_THREADS_PEER", "scipy") != "none":
        sides.append(("L-BFGS-B", lambda runner, n, problem, t: peer(n, problem, t)))
    seconds, objectives = {}, {}
    for _ in range(rounds):
        for problem in problems:
            for n in sizes:
                for t in counts:
                    for side, call in sides:
                        s, f = call(runner, n, problem, t)
                        seconds.setdefault((side, problem, n, t), []).append(s)
                        objectives.setdefault((side, problem, n), set()).add(f)
    print("load average before: %s; after: %.2f %.2f %.2f" % ((load, ) + os.getloadavg()))
    print("%-8s %-10s %6s %10s  %s" %
          ("side", "problem", "n", "1 thread s", "  ".join("t=%d / 1" % t for t in counts[1:])))
    for side, _ in sides:
        for problem in problems:
            for n in sizes:
                one = seconds[(side, problem, n, 1)]
                ratios = [
                    statistics.median([a / b for a, b in zip(seconds[(side, problem, n, t)], one) if b > 0])
                    for t in counts[1:]
                ]
                found = objectives[(side, problem, n)]
                same = "" if len(found) == 1 else "  objectives differ: %s" % found
                print("%-8s %-10s %6d %10.4f  %s%s" %
                      (side, problem, n, statistics.median(one), "  ".join("%7.2f" % r for r in ratios), same))


if __name__ == "__main__":
    main()
