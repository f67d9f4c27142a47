#!/usr/bin/env bash
# Tensored GP training ("TGP") through QXApproxBuilderAPIBuild beside the plain GP of this
# library, scikit-learn's GaussianProcessRegressor and OpenTURNS's KrigingAlgorithm, on
# the same full grids and the same 10^4 random test points: Branin over 20 x 20, 32 x 32
# and 50 x 50, Hartmann-3 over 10 x 10 x 10.
#   scripts/bench-tgp-peers.sh [build-dir] [repetitions]
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) and OpenTURNS (python3-openturns) are installed here, for this
# benchmark only; their settings are those of scripts/bench-gp-peers-fit.py.
#
# Every case runs on one thread and on all. Each training is a process of its own; TGP,
# our GP, scikit-learn and OpenTURNS run in turn, as many rounds as repetitions, and each
# ratio TGP / other is taken round by round and its median printed beside the median
# training times (the fit only, without start-up) and the test RMSE. A plain-GP training
# that runs past 300 s is stopped and reported as such, and not run again for that case.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
if [ -z "$build" ]; then
  bash scripts/build.sh release gp_tgp_compare
  build=build/release
fi
bench="$build/bench/gp/gp_tgp_compare"
if [ ! -x "$bench" ]; then
  echo "bench-tgp-peers: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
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
echo "bench-tgp-peers: $all processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$bench" prepare "$work"
run() {  # peer function n threads: one JSON result, or a timeout marker
  local out
  case $1 in
    tgp | gp)
      out=$(timeout 300 "$bench" fit "$work" "$2" "$3" "$(echo "$1" | tr a-z A-Z)" "$([ "$4" = 1 ] && echo 1 || echo 0)") ||
        out='{"timeout": true}'
      ;;
    *)
      peer_at "$4"
      out=$(timeout 300 "${peer_cmd[@]}" "$py" scripts/bench-gp-peers-fit.py "$work" "$1" "$2" "$3" "$4") ||
        out='{"timeout": true}'
      ;;
  esac
  echo "$out"
}
for c in "branin 400" "branin 1024" "hartmann3 1000" "branin 2500"; do
  set -- $c
  for t in 1 "$all"; do
    skip=""
    for ((r = 0; r < reps; ++r)); do
      for p in tgp gp sklearn openturns; do
        case " $skip " in *" $p "*) continue ;; esac
        res=$(run "$p" "$1" "$2" "$t")
        echo "{\"function\": \"$1\", \"n\": $2, \"round\": $r, \"threads\": $t, \"peer\": \"$p\", \"result\": $res}" \
          >>"$work/runs.jsonl"
        case $res in *timeout*) skip="$skip $p" ;; esac
      done
    done
  done
done
echo "bench-tgp-peers: load average $(cut -d' ' -f1-3 /proc/loadavg) afterwards" >&2
"$py" - "$work/runs.jsonl" <<'PYEOF'
import json, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    r = json.loads(line)
    runs.setdefault((r["function"], r["n"], r["threads"]), {}).setdefault(r["peer"], {})[r["round"]] = r["result"]
median = statistics.median
peers = ("tgp", "gp", "sklearn", "openturns")
names = {"tgp": "TGP", "gp": "GP", "sklearn": "scikit-learn", "openturns": "OpenTURNS"}
print("Training seconds (median), TGP / peer (median of the rounds' ratios), test RMSE on 10^4 points")
print("| case | threads | " + " | ".join(names[p] + " s" for p in peers) + " | " +
      " | ".join("TGP / " + names[p] for p in peers[1:]) + " | " + " | ".join(names[p] + " RMSE" for p in peers) + " |")
print("|" + "---|" * (2 + 4 + 3 + 4))
def done(values):
    return [v for v in values if not v.get("timeout")]
for (f, n, t), byPeer in sorted(runs.items(), key=lambda kv: (kv[0][1], kv[0][0], kv[0][2])):
    cells = []
    for p in peers:
        ok = done(byPeer.get(p, {}).values())
        cells.append("%.3g" % median(v["seconds"] for v in ok) if ok else "> 300")
    tgp = byPeer.get("tgp", {})
    for p in peers[1:]:
        ratios = [tgp[k]["seconds"] / v["seconds"] for k, v in byPeer.get(p, {}).items()
                  if k in tgp and not v.get("timeout") and not tgp[k].get("timeout")]
        cells.append("%.3g" % median(ratios) if ratios else "-")
    for p in peers:
        ok = done(byPeer.get(p, {}).values())
        cells.append("%.3g" % median(v["rmse"] for v in ok) if ok else "-")
    print("| %s %d | %d | %s |" % (f, n, t, " | ".join(cells)))
PYEOF
