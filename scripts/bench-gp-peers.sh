#!/usr/bin/env bash
# GP training through QXApproxBuilderAPIBuild beside scikit-learn's
# GaussianProcessRegressor and OpenTURNS's KrigingAlgorithm, on the same Latin-hypercube
# training points (the library's DoE) and the same 10^4 random test points: Branin
# (d = 2), Hartmann-6 (d = 6) and Borehole (d = 8) at n = 50, 100, 200, 500, 1000.
#   scripts/bench-gp-peers.sh [build-dir] [repetitions] [sizes...]
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) and OpenTURNS (python3-openturns) are installed here, for this
# benchmark only.
#
# Every case runs on one thread and on all, the peers with the same thread count as ours
# and on the system's OpenBLAS (loaded by path, with OPENBLAS_NUM_THREADS and
# OMP_NUM_THREADS set to it: scripts/bench-scipy-setup.sh; OpenTURNS's TBB thread count too). Each training is a
# process of its own; the three run in turn, ours then scikit-learn then OpenTURNS, as
# many rounds as repetitions, and each ratio is taken round by round (so that a change of
# the machine's speed during the run moves both sides) and its median printed, beside the
# median training times (in-process, without start-up) and the test RMSE. The peers'
# settings are in scripts/bench-gp-peers-fit.py.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
shift $(( $# > 2 ? 2 : $# )) || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(50 100 200 500 1000)
if [ -z "$build" ]; then
  bash scripts/build.sh release approx_gp_compare
  build=build/release
fi
bench="$build/bench/approx/approx_gp_compare"
if [ ! -x "$bench" ]; then
  echo "bench-gp-peers: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
  exit 1
fi
py=/usr/bin/python3
if ! "$py" -c "import sklearn, openturns" 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-sklearn python3-openturns >/dev/null
fi
# shellcheck source=scripts/bench-scipy-setup.sh
source scripts/bench-scipy-setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)
echo "bench-gp-peers: $all processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bench" prepare "$work" "${sizes[@]}"
peer() {  # peer function n threads
  peer_at "$4"
  "${peer_cmd[@]}" "$py" scripts/bench-gp-peers-fit.py "$work" "$1" "$2" "$3" "$4"
}
for f in branin hartmann6 borehole; do
  for n in "${sizes[@]}"; do
    for t in 1 "$all"; do
      for ((r = 0; r < reps; ++r)); do
        ours=$("$bench" fit "$work" "$f" "$n" "$([ "$t" = 1 ] && echo 1 || echo 0)")
        echo "{\"round\": $r, \"threads\": $t, \"peer\": \"ours\", \"result\": $ours}" >>"$work/runs.jsonl"
        for p in sklearn openturns; do
          echo "{\"round\": $r, \"threads\": $t, \"peer\": \"$p\", \"result\": $(peer $p "$f" "$n" "$t")}" \
            >>"$work/runs.jsonl"
        done
      done
    done
  done
done
echo "bench-gp-peers: load average $(cut -d' ' -f1-3 /proc/loadavg) afterwards" >&2
"$py" - "$work/runs.jsonl" "$all" <<'PYEOF'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    r = json.loads(line)
    res = r["result"]
    runs.setdefault((res["function"], res["n"], r["threads"]), {}).setdefault(r["peer"], {})[r["round"]] = res
median = statistics.median
print("GP training: seconds (median), ours / peer (median of the rounds' ratios), test RMSE on 10^4 points")
for function in ("branin", "hartmann6", "borehole"):
    print()
    print("%s | n | threads | ours s | scikit-learn s | OpenTURNS s | ours / scikit-learn | ours / OpenTURNS |"
          " ours RMSE | scikit-learn RMSE | OpenTURNS RMSE |" % function)
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for (f, n, t), peers in sorted(runs.items(), key=lambda kv: (kv[0][1], kv[0][2])):
        if f != function:
            continue
        ours = peers["ours"]
        cells = []
        for p in ("ours", "sklearn", "openturns"):
            cells.append("%.3g" % median(v["seconds"] for v in peers[p].values()))
        for p in ("sklearn", "openturns"):
            ratios = [ours[k]["seconds"] / peers[p][k]["seconds"] for k in ours if k in peers[p]]
            cells.append("%.2f" % median(ratios))
        for p in ("ours", "sklearn", "openturns"):
            cells.append("%.3g" % median(v["rmse"] for v in peers[p].values()))
        print("| | %d | %d | %s |" % (n, t, " | ".join(cells)))
PYEOF
