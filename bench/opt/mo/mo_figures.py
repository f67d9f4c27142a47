"""Front quality of the two-objective benchmark's rows (mo_anvil's and mo_peers.py's format,
read from the files named): per runner and method the reported points, the evaluations
(values and gradients; NSGA-II: the medians over its seeds), the wall time, the inverted
generational distance (IGD: the mean distance from each of 2001 points of the analytic front
to the nearest reported point; beside it the IGD of as many points spread evenly along the
analytic front by arc length, the least a front of that size reaches) and the hypervolume up to (1.1, 1.1), both in objective
space normalised by the analytic front's ideal and nadir points. Then per problem whether
ours (analytic gradients, and finite differences) reach the goal: an IGD no worse than the
best peer's with fewer evaluations than that peer.
  mo_figures.py heading rows-file...
"""
import math
import statistics
import sys

SCALE = {"QUAD": 4.0}


def analytic_front(problem):
    t = [k / 2000 for k in range(2001)]
    if problem == "QUAD":
        return [((2 * s) ** 2, (2 * s - 2) ** 2) for s in t]
    if problem.startswith("ZDT1"):
        return [(s, 1 - math.sqrt(s)) for s in t]
    if problem.startswith("ZDT2"):
        return [(s, 1 - s * s) for s in t]
    return [(math.cos(s * math.pi / 2), math.sin(s * math.pi / 2)) for s in t]


def evenly_spread(reference, count):
    """count points of the reference front spread evenly by arc length, both ends included."""
    arc = [0.0]
    for a, b in zip(reference, reference[1:]):
        arc.append(arc[-1] + math.hypot(b[0] - a[0], b[1] - a[1]))
    out, j = [], 0
    for k in range(count):
        s = arc[-1] * k / max(1, count - 1)
        while j + 1 < len(arc) - 1 and arc[j + 1] < s:
            j += 1
        out.append(reference[j + 1] if s - arc[j] > (arc[j + 1] - arc[j]) / 2 else reference[j])
    return out


def normalised(problem, points):
    s = SCALE.get(problem, 1.0)
    return [(a / s, b / s) for a, b in points]


def igd(reference, points):
    if not points:
        return float("inf")
    return statistics.fmean(min(math.hypot(r[0] - p[0], r[1] - p[1]) for p in points) for r in reference)


def hypervolume(points, ref=(1.1, 1.1)):
    """The area the points dominate up to ref: strips between consecutive non-dominated points."""
    front, best = [], ref[1]
    for p in sorted(p for p in points if p[0] < ref[0] and p[1] < ref[1]):
        if p[1] < best:
            front.append(p)
            best = p[1]
    volume = 0.0
    for i, p in enumerate(front):
        right = front[i + 1][0] if i + 1 < len(front) else ref[0]
        volume += (right - p[0]) * (ref[1] - p[1])
    return volume


def main():
    heading = sys.argv[1]
    rows, points = {}, {}
    for name in sys.argv[2:]:
        for line in open(name):
            f = line.rstrip("\n").split("\t")
            if f[0] == "R":
                rows[(f[3], f[1], f[2])] = f
            elif f[0] == "P":
                points.setdefault((f[3], f[1], f[2]), []).append((float(f[4]), float(f[5])))
    problems = []
    for key in rows:
        if key[0] not in problems:
            problems.append(key[0])
    # Per problem and (runner, method family): NSGA-II's seeds folded into medians.
    table = {}
    for (problem, runner, method), r in rows.items():
        family = "/".join(method.split("/")[:2])
        reference = normalised(problem, analytic_front(problem))
        own = normalised(problem, points.get((problem, runner, method), []))
        entry = table.setdefault((problem, runner, family), [])
        entry.append((int(r[5]), int(r[6]) + int(r[7]), int(r[6]), int(r[7]), float(r[8]), igd(reference, own),
                      hypervolume(own), int(r[10]), r[9], igd(reference, evenly_spread(reference, max(1, len(own))))))
    print(heading)
    print("| problem | runner | method | runs | points | evaluations (values + gradients) | ms | IGD | "
          "IGD of as many points spread evenly | hypervolume | known designs evaluated again | status |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    summary = {}
    for problem in problems:
        for (p, runner, family), runs in sorted(table.items(), key=lambda kv: (kv[0][1] != "ours-C", kv[0])):
            if p != problem:
                continue
            med = lambda i: statistics.median(r[i] for r in runs)
            summary[(problem, runner, family)] = (med(1), med(5))
            print("| %s | %s | %s | %d | %g | %g (%g + %g) | %.1f | %.3g | %.3g | %.4f | %s | %s |" % (
                problem, runner, family, len(runs), med(0), med(1), med(2), med(3), med(4), med(5), med(9), med(6),
                "%g" % med(7) if runner == "ours-C" else "-", runs[0][8] if len(runs) == 1 else "-"))
    print()
    print("Goal per problem: ours' IGD <= the best peer's (the peer of smallest IGD) with fewer evaluations")
    print("| problem | ours | evaluations | IGD | best peer | its evaluations | its IGD | reached |")
    print("|---|---|---|---|---|---|---|---|")
    for problem in problems:
        peers = [(v[1], v[0], k[1] + " " + k[2]) for k, v in summary.items() if k[0] == problem and k[1] != "ours-C"]
        if not peers:
            continue
        best = min(peers)
        for k, v in summary.items():
            if k[0] != problem or k[1] != "ours-C":
                continue
            reached = v[1] <= best[0] and v[0] < best[1]
            print("| %s | %s | %g | %.3g | %s | %g | %.3g | %s |" % (problem, k[2], v[0], v[1], best[2], best[1],
                                                                   best[0], "yes" if reached else "no"))


if __name__ == "__main__":
    main()
