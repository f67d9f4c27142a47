#!/usr/bin/env bash
# Runs the stochastic benchmark: four problems with closed-form answers (two chance
# constraints, an expectation objective, an expectation constraint) solved by ours through
# the C interface (stochastic_anvil) and, as the peer, by SciPy's SLSQP on a sample-average
# approximation over a fixed sample (bench/opt/robust/stochastic_saa.py; 10^4 realizations
# for the chance constraints through a smoothed indicator, 10^3 for the expectations). Per
# problem: whether the answer is within its tolerance, the user evaluations (one per
# realization) and the wall time of the whole command, ours and the peer in turn (A B A B),
# the median of the repetitions and the median of the pairwise time ratios.
#   scripts/bench-opt-stochastic.sh [build-dir]
# ANVIL_BENCH_STOCHASTIC_THREADS=all runs on all processors (default: pinned to one, one
# OpenMP and one BLAS thread); ANVIL_BENCH_STOCHASTIC_REPS sets the repetitions (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${ANVIL_BENCH_STOCHASTIC_REPS:-5}
. scripts/bench-scipy-setup.sh
scipy_bench_setup bench-opt-stochastic stochastic_anvil "$build" opt/robust scipy.optimize
bench_threads ANVIL_BENCH_STOCHASTIC
peer=bench/opt/robust/stochastic_saa.py
elapsed() {
  local start end
  start=$(date +%s.%N)
  "$@" >>"$work/out" 2>/dev/null
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.4f\n", $2 - $1}'
}
median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "Stochastic problems on $threads, $reps repetitions: ours through C beside SLSQP on a sample-average approximation"
printf "%-24s | %-6s %8s %12s %9s | %-6s %8s %12s %9s | %10s %10s\n" problem ours error evaluations seconds saa \
  error evaluations seconds "evals S/A" "time S/A"
for p in 1 2 3 4; do
  : >"$work/ours" && : >"$work/saa" && : >"$work/ratio"
  for ((r = 0; r < reps; ++r)); do
    : >"$work/out"
    a=$(elapsed $pin "$bench" "$p" 1)
    line=$(tail -1 "$work/out")
    echo "$line $a" >>"$work/ours"
    : >"$work/out"
    b=$(elapsed $pin "${peer_cmd[@]}" "$py" "$peer" "$p" 1)
    line=$(tail -1 "$work/out")
    echo "$line $b" >>"$work/saa"
    echo "$b $a" | awk '{printf "%.4f\n", $1 / $2}' >>"$work/ratio"
  done
  name=$(awk 'NR == 1 {print $2}' "$work/ours")
  ours_within=$(awk '{print $8}' "$work/ours" | sort -u | paste -sd/)
  saa_within=$(awk '{print $8}' "$work/saa" | sort -u | paste -sd/)
  ours_error=$(awk '{print $6}' "$work/ours" | median)
  saa_error=$(awk '{print $6}' "$work/saa" | median)
  ours_evals=$(awk '{print $10}' "$work/ours" | median)
  saa_evals=$(awk '{print $10}' "$work/saa" | median)
  ours_time=$(awk '{print $NF}' "$work/ours" | median)
  saa_time=$(awk '{print $NF}' "$work/saa" | median)
  ratio=$(median <"$work/ratio")
  printf "%-24s | %-6s %8s %12s %9s | %-6s %8s %12s %9s | %10s %10s\n" "$name" "$ours_within" "$ours_error" \
    "$ours_evals" "$ours_time" "$saa_within" "$saa_error" "$saa_evals" "$saa_time" \
    "$(awk -v a="$saa_evals" -v b="$ours_evals" 'BEGIN {printf "%.3g", (b > 0 ? a / b : 0)}')" "$ratio"
done
echo "error: the largest coordinate error against the closed form (median); evals S/A: the peer's evaluations over ours; time S/A: the median of the pairwise ratios of the peer's wall time to ours."
