#!/usr/bin/env bash
# The optimizer's own regular designs of experiments beside SciPy's qmc.LatinHypercube and
# qmc.Sobol (scrambled) filtered to the polytope until the same count (at most 2^22 draws):
# designs of 20, 100 and 500 points in the triangle x0 + x1 <= 1 of [0, 1]^2, the box
# [0, 1]^5 under x0 + x1 + x2 <= 1.5 and x2 - x3 + x4 <= 0.5, and the simplex of [0, 1]^10.
# Per design: the points kept, those feasible within 1e-12, the smallest pairwise distance,
# the centered L2 discrepancy of the box-normalised points, and the time of the whole
# command, median of the repetitions, which alternate ours and the peers; the time ratio is
# taken pair by pair (median of ours / peer). One table on one processor with one OpenMP
# thread, one on all processors; the peers at the same thread count, on the system's
# OpenBLAS (scripts/bench-scipy-setup.sh).
# Then the contour design (Branin, level 10, 40 points) and the adaptive design (Branin, 30
# points) beside qmc.LatinHypercube of the same size, one seed per repetition: the share of
# designs with |f - 10| <= 1, and the RMSE on 2000 held-out points of the same cubic radial
# interpolant fitted on each design (doe_branin.py); ours, then the peers' median and range over
# the repetitions, and the time of the whole command (median of ours / peer pair by pair).
#   scripts/bench-opt-doe.sh [build-dir]
# Without a build directory it builds the release preset's runner first. ANVIL_BENCH_DOE_REPS
# sets the repetitions (default 3); ANVIL_BENCH_DOE_ONLY=branin runs the Branin tables alone;
# ANVIL_BENCH_DOE_CPU picks the processor of the pinned runs (0 by default).
# python3-scipy is installed here when missing, for the benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${ANVIL_BENCH_DOE_REPS:-3}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-doe doe_anvil "$build" opt/doe
here=bench/opt/doe

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

table() {
  local mode=$1
  bench_mode "$mode" "${ANVIL_BENCH_DOE_CPU:-0}"
  echo
  echo "== $mode thread(s): polytope count | runner: kept feasible smallest-distance CD-discrepancy time-s (ours/peer time)"
  for polytope in triangle box5 simplex10; do
    for count in 20 100 500; do
      local ours=() lhs=() sobol=() rl=() rs=()
      for r in $(seq 1 "$reps"); do
        local t0 t1 a l s
        t0=$(now); $pin "$bench" "$polytope" "$count" > "$work/ours.txt"; t1=$(now); a=$(elapsed "$t0" "$t1")
        t0=$(now); (cd "$here" && $pin "${peer_cmd[@]}" "$py" doe_peers.py "$polytope" "$count" lhs "$r") > "$work/lhs.txt"
        t1=$(now); l=$(elapsed "$t0" "$t1")
        t0=$(now); (cd "$here" && $pin "${peer_cmd[@]}" "$py" doe_peers.py "$polytope" "$count" sobol "$r") > "$work/sobol.txt"
        t1=$(now); s=$(elapsed "$t0" "$t1")
        ours+=("$a") lhs+=("$l") sobol+=("$s")
        rl+=("$(awk -v a="$a" -v b="$l" 'BEGIN { print a / b }')") rs+=("$(awk -v a="$a" -v b="$s" 'BEGIN { print a / b }')")
      done
      local m
      m=$(cd "$here" && "$py" doe_measure.py "$polytope" "$work/ours.txt" "$work/lhs.txt" "$work/sobol.txt")
      printf '%-9s %4s | ours  %s %ss\n' "$polytope" "$count" "$(sed -n 1p <<<"$m")" "$(echo "${ours[*]}" | median)"
      printf '%-9s %4s | LHS   %s %ss (%s)\n' "$polytope" "$count" "$(sed -n 2p <<<"$m")" "$(echo "${lhs[*]}" | median)" \
        "$(echo "${rl[*]}" | median)"
      printf '%-9s %4s | Sobol %s %ss (%s)\n' "$polytope" "$count" "$(sed -n 3p <<<"$m")" "$(echo "${sobol[*]}" | median)" \
        "$(echo "${rs[*]}" | median)"
    done
  done
}

branin_table() {
  local mode=$1
  bench_mode "$mode" "${ANVIL_BENCH_DOE_CPU:-0}"
  echo
  echo "== $mode thread(s): design count | ours measure, LHS median [min, max] | time-s ours, LHS (ours/peer time)"
  for design in contour:40 adaptive:30; do
    local kind=${design%%:*} count=${design##*:} ours=() lhs=() ratio=() peers=() m
    for r in $(seq 1 "$reps"); do
      local t0 t1 a l
      t0=$(now); $pin "$bench" "$kind" "$count" > "$work/ours-$r.txt"; t1=$(now); a=$(elapsed "$t0" "$t1")
      t0=$(now); (cd "$here" && $pin "${peer_cmd[@]}" "$py" doe_branin.py lhs "$count" "$r") > "$work/lhs-$r.txt"
      t1=$(now); l=$(elapsed "$t0" "$t1")
      ours+=("$a") lhs+=("$l") ratio+=("$(awk -v a="$a" -v b="$l" 'BEGIN { print a / b }')")
    done
    m=$(cd "$here" && "$py" doe_branin.py "$kind" "$work/ours-1.txt" "$work"/lhs-*.txt)
    read -r -a peers <<<"$(sed -n '2,$p' <<<"$m" | cut -d' ' -f2 | tr '\n' ' ')"
    printf '%-8s %3s | ours %s (%s designs), LHS %s [%s, %s] | %ss, %ss (%s)\n' "$kind" "$count" \
      "$(sed -n 1p <<<"$m" | cut -d' ' -f2)" "$(sed -n 1p <<<"$m" | cut -d' ' -f1)" \
      "$(echo "${peers[*]}" | median)" "$(printf '%s\n' "${peers[@]}" | sort -g | head -1)" \
      "$(printf '%s\n' "${peers[@]}" | sort -g | tail -1)" "$(echo "${ours[*]}" | median)" \
      "$(echo "${lhs[*]}" | median)" "$(echo "${ratio[*]}" | median)"
  done
}

if [ "${ANVIL_BENCH_DOE_ONLY:-}" != branin ]; then
  table one
  table all
fi
branin_table one
branin_table all
