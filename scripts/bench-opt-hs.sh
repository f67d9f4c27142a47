#!/usr/bin/env bash
# Runs the Hock–Schittkowski benchmark of the optimizer and prints its runners side by
# side: ours through the C interface (hs_anvil) and through the solvers called directly
# over the adapter chain (hs_direct), SciPy's minimize (L-BFGS-B, Powell, Nelder–Mead) and
# the interior-point peer (bounds only), wall times the median of the repetitions.
#   scripts/bench-opt-hs.sh [build-dir] [set ...]
# Set G (bounded multimodal problems): ours "[RL]", "[MS]" (intensity 0.5) and "[PM]" (from
# an initial sample of 10 n uniform points per seed) through C from 10 seeds beside SciPy's
# shgo and differential_evolution and NLopt's GN_DIRECT_L, GN_CRS2_LM and G_MLSL_LDS: the
# success rate (a value within 1e-4 of f*) and the evaluations until then, medians over the
# successful runs.
# Set NN (noisy N): set N under a deterministic relative perturbation of 1e-6 on every
# response with finite differences: ours (default policy, Noisy and Smooth hints) beside
# SciPy SLSQP and trust-constr and NLopt LD_SLSQP and LN_COBYLA, the evaluations until a
# point within 1e-4 of f*.
# Sets: B (bounds only), Q (quadratic objectives, linear constraints: ours through QP and
# PQP) and N (nonlinear constraints: ours through SQP, SQ2P, FD, MoM and the default policy, with
# the constraints tolerance 1e-8 and a 30 s limit per run),
# Q and N beside SciPy's SLSQP and trust-constr, NLopt's LD_SLSQP, LD_MMA, AUGLAG over
# LD_LBFGS and LN_COBYLA and the interior-point peer; then every runner's whole command per
# problem, ours and each peer in turn, the ratio taken pair by pair. Without a build directory it builds the release
# preset's runners first. The peers (python3-scipy, python3-nlopt, coinor-libipopt-dev) are
# installed here, for the benchmark only; the library never links them. The build folder
# is reconfigured once the interior-point peer is installed, so that its runner is built.
# ANVIL_BENCH_HS_THREADS=all runs everything on all processors (default: pinned to one,
# one OpenMP thread, one BLAS thread; ANVIL_BENCH_HS_CPU picks the processor, 0 by default);
# the peers (the interior-point one too) run on the system's OpenBLAS at the same thread
# count (scripts/bench-scipy-setup.sh). ANVIL_BENCH_HS_REPS sets the repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
shift || true
sets=${*:-B}
reps=${ANVIL_BENCH_HS_REPS:-5}
q_problems="HS21 HS35 HS44 HS48 HS51 HS53 HS76 HS118"
n_problems="HS6 HS7 HS10 HS11 HS12 HS14 HS39 HS40 HS42 HS43 HS60 HS65 HS71 HS77 HS78 HS79 HS100 HS106 HS113"
run_b=0 run_q=0 run_n=0 run_g=0 run_nn=0
for s in $sets; do
  case "$s" in
    B) run_b=1 ;;
    Q) run_q=1 ;;
    N) run_n=1 ;;
    G) run_g=1 ;;
    NN) run_nn=1 ;;
    *) echo "bench-opt-hs: unknown problem set $s (B, Q, N, NN and G)" >&2; exit 1 ;;
  esac
done
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-hs hs_direct "$build" opt/hs
build=$bench_build
if ! pkg-config --exists ipopt 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq coinor-libipopt-dev >/dev/null
fi
if [ $((run_q + run_n + run_g + run_nn)) -gt 0 ] && ! "$py" -c "import nlopt" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-nlopt >/dev/null
fi
cmake "$build" >/dev/null
cmake --build "$build" --target hs_direct hs_anvil hs_global hs_noisy hs_problems -j4 >/dev/null
if pkg-config --exists ipopt; then cmake --build "$build" --target hs_ipopt -j4 >/dev/null; fi
dir="$build/bench/opt/hs"
bench_threads ANVIL_BENCH_HS
{
  if [ $run_b = 1 ]; then
    $pin "$dir/hs_anvil" "$reps" || true
    $pin "$dir/hs_direct" "$reps"
    $pin "${peer_cmd[@]}" "$py" bench/opt/hs/hs_scipy.py "$dir/libhs_problems.so" "$reps"
    if [ -x "$dir/hs_ipopt" ]; then $pin "${peer_cmd[@]}" "$dir/hs_ipopt" "$reps"; fi
  fi
  if [ $run_q = 1 ]; then
    # Set Q: ours through C and direct, SciPy's and NLopt's constrained methods and the
    # interior-point peer.
    # shellcheck disable=SC2086
    $pin "$dir/hs_anvil" "$reps" $q_problems || true
    # shellcheck disable=SC2086
    $pin "$dir/hs_direct" "$reps" $q_problems
    $pin "${peer_cmd[@]}" "$py" bench/opt/hs/hs_scipy.py "$dir/libhs_problems.so" "$reps" Q
    # shellcheck disable=SC2086
    $pin "${peer_cmd[@]}" "$py" bench/opt/hs/hs_nlopt.py "$dir/libhs_problems.so" "$reps" $q_problems
    # shellcheck disable=SC2086
    if [ -x "$dir/hs_ipopt" ]; then $pin "${peer_cmd[@]}" "$dir/hs_ipopt" "$reps" $q_problems; fi
  fi
  if [ $run_n = 1 ]; then
    # shellcheck disable=SC2086
    $pin "$dir/hs_anvil" "$reps" $n_problems || true
    # shellcheck disable=SC2086
    $pin "$dir/hs_direct" "$reps" $n_problems
    # shellcheck disable=SC2086
    $pin "${peer_cmd[@]}" "$py" bench/opt/hs/hs_scipy.py "$dir/libhs_problems.so" "$reps" Q $n_problems
    # shellcheck disable=SC2086
    $pin "${peer_cmd[@]}" "$py" bench/opt/hs/hs_nlopt.py "$dir/libhs_problems.so" "$reps" $n_problems
    # shellcheck disable=SC2086
    if [ -x "$dir/hs_ipopt" ]; then $pin "${peer_cmd[@]}" "$dir/hs_ipopt" "$reps" $n_problems; fi
  fi
} >"$work/rows.tsv"
"$py" - "$work/rows.tsv" "$reps" "$threads" <<'PYEOF'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
reps = sys.argv[2]
order = {}
for r in rows:
    order.setdefault(r[2], len(order))
print("%s, wall time the median of %s runs; solved: |f - f*| <= 1e-6 max(1, |f*|) (set Q: and "
      "maximal violation <= 1e-6)" % (sys.argv[3][0].upper() + sys.argv[3][1:], reps))
print("| problem | n | runner | method | solved | f | f evals | grad evals | ms | status |")
print("|---|---|---|---|---|---|---|---|---|---|")
for r in sorted(rows, key=lambda r: (order[r[2]], r[0], r[1])):
    print("| %s | %s | %s | %s | %s | %.10g | %s | %s | %.3f | %s |"
          % (r[2], r[3], r[0], r[1], "yes" if r[4] == "1" else "no", float(r[5]), r[6], r[7], float(r[8]),
             r[9][:60] if len(r) > 9 else ""))
table = {(r[0].split("-")[0] if r[0].startswith(("SciPy", "NLopt")) else r[0], r[1], r[2]): r for r in rows}
def ratios(ours, peer):
    ev, ms, both = [], [], 0
    for (runner, method, problem), r in table.items():
        if (runner, method) != ours:
            continue
        p = table.get(peer + (problem,))
        if not p or r[4] != "1" or p[4] != "1":
            continue
        both += 1
        e0, e1 = int(r[6]) + int(r[7]), int(p[6]) + int(p[7])
        if e1 > 0:
            ev.append(e0 / e1)
        if float(p[8]) > 0:
            ms.append(float(r[8]) / float(p[8]))
    if not both:
        return None
    return both, statistics.median(ev) if ev else float("nan"), statistics.median(ms) if ms else float("nan")
print()
print("Ratios ours / peer, medians over the problems both solve (evaluations count values and gradients)")
print("| ours | peer | both solved | evaluations | wall time |")
print("|---|---|---|---|---|")
for runner in ("ours-C", "ours"):
    for ours, peer in ((("Powell",), ("SciPy", "Powell")), (("NLS",), ("SciPy", "Nelder-Mead")),
                       (("NCG",), ("SciPy", "L-BFGS-B")), (("NCG",), ("IPOPT", "IPOPT")),
                       (("Powell",), ("IPOPT", "IPOPT")), (("QP",), ("SciPy", "SLSQP")),
                       (("PQP",), ("SciPy", "SLSQP")), (("QP",), ("SciPy", "trust-constr")),
                       (("QP",), ("IPOPT", "IPOPT")), (("PQP",), ("IPOPT", "IPOPT")),
                       (("QP",), ("NLopt", "LD_SLSQP")), (("PQP",), ("NLopt", "LD_SLSQP")),
                       (("QP",), ("NLopt", "LD_MMA")), (("QP",), ("NLopt", "LN_COBYLA")),
                       (("SQP",), ("SciPy", "SLSQP")), (("SQP",), ("SciPy", "trust-constr")),
                       (("SQP",), ("IPOPT", "IPOPT")), (("SQP",), ("NLopt", "LD_SLSQP")),
                       (("SQP",), ("NLopt", "LD_MMA")), (("SQP",), ("NLopt", "AUGLAG")),
                       (("SQP",), ("NLopt", "LN_COBYLA")),
                       (("default",), ("SciPy", "L-BFGS-B")), (("default",), ("IPOPT", "IPOPT"))) + tuple(
                       ((m,), peer) for m in ("SQ2P", "FD", "MoM", "default")
                       for peer in (("SciPy", "SLSQP"), ("SciPy", "trust-constr"), ("IPOPT", "IPOPT"),
                                    ("NLopt", "LD_SLSQP"), ("NLopt", "AUGLAG"), ("NLopt", "LN_COBYLA"))):
        q = ratios((runner,) + ours, peer)
        if q:
            print("| %s %s | %s %s | %d | %.2f | %.2f |" % (runner, ours[0], peer[0], peer[1], q[0], q[1], q[2]))
solved = {}
for (runner, method, problem), r in table.items():
    solved.setdefault((runner, method), [0, 0])
    solved[(runner, method)][0] += r[4] == "1"
    solved[(runner, method)][1] += 1
print()
print("| runner | method | solved |")
print("|---|---|---|")
for (runner, method), (s, t) in sorted(solved.items()):
    print("| %s | %s | %d / %d |" % (runner, method, s, t))
PYEOF
whole=""
[ $run_q = 1 ] && whole="$q_problems"
[ $run_n = 1 ] && whole="$whole $n_problems"
if [ -n "$whole" ]; then
  # Whole commands per problem of sets Q and N, ours through C (QP, and PQP on the convex ones)
  # against each peer's runner (all its methods on that problem), start-up included, in
  # turn A B A B ...; the ratio ours / peer taken pair by pair, its median reported.
  # shellcheck disable=SC2086
  "$py" - "$reps" "$threads" "$pin" "$dir" "$py" $whole <<'PYEOF'
import os, statistics, subprocess, sys, time
reps, threads, pin, d, py = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(), sys.argv[4], sys.argv[5]
lib = os.path.join(d, "libhs_problems.so")
peer = os.environ["ANVIL_BENCH_PEER_PREFIX"].split()
peers = [("SciPy", peer + [py, "bench/opt/hs/hs_scipy.py", lib, "1", "Q"]),
         ("NLopt", peer + [py, "bench/opt/hs/hs_nlopt.py", lib, "1"])]
if os.access(os.path.join(d, "hs_ipopt"), os.X_OK):
    peers.append(("IPOPT", peer + [os.path.join(d, "hs_ipopt"), "1"]))
def run(cmd):
    t = time.perf_counter()
    subprocess.run(pin + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.perf_counter() - t) * 1e3
print()
print("Whole commands, %s, %d pairs in turn (ours first); ms medians, ratio ours / peer pair by pair" % (threads, reps))
print("| problem | peer | ours ms | peer ms | ours / peer |")
print("|---|---|---|---|---|")
for problem in sys.argv[6:]:
    ours = [os.path.join(d, "hs_anvil"), "1", problem]
    for name, cmd in peers:
        a, b = [], []
        run(ours), run(cmd + [problem])
        for _ in range(reps):
            a.append(run(ours))
            b.append(run(cmd + [problem]))
        print("| %s | %s | %.1f | %.1f | %.3f |" % (problem, name, statistics.median(a), statistics.median(b),
                                                 statistics.median(x / y for x, y in zip(a, b))))
PYEOF
fi
if [ $run_g = 1 ]; then
  {
    $pin "$dir/hs_global" 10 RL MS PM
    $pin "${peer_cmd[@]}" "$py" bench/opt/hs/hs_global.py "$dir/libhs_problems.so" 10
  } >"$work/global.tsv"
  "$py" - "$work/global.tsv" "$threads" <<'PYEOF'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
groups, order = {}, {}
for r in rows:
    order.setdefault(r[2], len(order))
    groups.setdefault((r[2], r[0], r[1]), []).append(r)
print()
print("Set G, %s: success (a value within 1e-4 of f*) over the runs; evaluations (values and gradients) "
      "until then, median over the successful runs; all evaluations and wall time, medians over all runs" % sys.argv[2])
print("| problem | runner | method | success | evaluations to reach | evaluations | ms |")
print("|---|---|---|---|---|---|---|")
for key in sorted(groups, key=lambda k: (order[k[0]], k[1] != "ours-C", k[1], k[2])):
    g = groups[key]
    ok = [int(r[6]) for r in g if r[5] == "1"]
    print("| %s | %s | %s | %d / %d | %s | %d | %.1f |" % (key[0], key[1], key[2], len(ok), len(g),
          "%d" % statistics.median(ok) if ok else "-", statistics.median(int(r[7]) + int(r[8]) for r in g),
          statistics.median(float(r[9]) for r in g)))
PYEOF
fi
if [ $run_nn = 1 ]; then
  # Noisy N: set N with a deterministic relative perturbation of 1e-6 on every response,
  # finite differences; ours through the default policy with the Noisy hint (the squash watch
  # on) and with the Smooth hint, beside SciPy's and NLopt's constrained methods.
  # shellcheck disable=SC2086
  {
    $pin "$dir/hs_noisy" 1 $n_problems
    $pin "${peer_cmd[@]}" "$py" bench/opt/hs/hs_noisy.py "$dir/libhs_problems.so" $n_problems
  } >"$work/noisy.tsv"
  "$py" - "$work/noisy.tsv" "$threads" <<'PYEOF'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
order = {}
for r in rows:
    order.setdefault(r[2], len(order))
print()
print("Noisy N, %s: reached = an evaluated point within 1e-4 max(1, |f*|) above f* with violation <= 1e-4; "
      "evaluations (objective values; ours: points sent) until then and in all" % sys.argv[2])
print("| problem | runner | method | reached | evaluations to reach | evaluations | status | ms |")
print("|---|---|---|---|---|---|---|---|")
for r in sorted(rows, key=lambda r: (order[r[2]], r[0] != "ours-C", r[0], r[1])):
    print("| %s | %s | %s | %s | %s | %s | %s | %.1f |" % (r[2], r[0], r[1], "yes" if r[4] == "1" else "no",
          r[5] if r[4] == "1" else "-", r[6], r[7][:40], float(r[8])))
print()
print("| runner | method | reached | median evaluations to reach | median over the problems all reach |")
print("|---|---|---|---|---|")
methods = sorted({(r[0], r[1]) for r in rows}, key=lambda k: (k[0] != "ours-C", k))
common = [p for p in order if all(any(r[2] == p and (r[0], r[1]) == k and r[4] == "1" for r in rows)
                                  for k in methods)]
for k in methods:
    mine = [r for r in rows if (r[0], r[1]) == k]
    ok = [int(r[5]) for r in mine if r[4] == "1"]
    both = [int(r[5]) for r in mine if r[2] in common]
    print("| %s | %s | %d / %d | %s | %s |" % (k[0], k[1], len(ok), len(mine), statistics.median(ok) if ok else "-",
          statistics.median(both) if both else "-"))
PYEOF
fi
