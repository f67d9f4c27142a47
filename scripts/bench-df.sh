#!/usr/bin/env bash
# The data-fusion builder (bench/df/df_compare.c: "QXDF/Technique" Auto, DA and VFGP) beside
# scikit-learn's GaussianProcessRegressor of the high-fidelity sample alone and a two-level
# scikit-learn baseline (bench/df/df_peer.py says its settings), on the Park pair (d = 4,
# n_hf = 20, 40, 80) and the Borehole pair (d = 8, n_hf = 30, 60, 120), n_lf = 10 n_hf, the
# same Latin-hypercube points of the library's design generator for every side, 10^4 test
# points. Each training is one whole process; the five commands of a case run in turn
# (A B C D E, A B C D E, ...), each one's wall time is the median of the repetitions and
# each time ratio is taken round by round (median of the rounds' ratios). One thread: every
# run pinned to one processor (QXDF/MaxParallel 1; one OpenMP and one OpenBLAS thread for
# the peers); all threads: every processor, ours on every worker and the peers with
# OpenMP and OpenBLAS at the same count. The peers run on the system's OpenBLAS (loaded by
# path: scripts/bench-scipy-setup.sh). The load column is the 1-minute load average at the
# end of the case's runs.
#   scripts/bench-df.sh [build-dir] [repetitions] [case ...]
# Without a build directory it builds the release preset's program first. scikit-learn
# (python3-sklearn) is installed here, for this benchmark only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
reps=${2:-3}
shift $(($# < 2 ? $# : 2))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(park-20 park-40 park-80 borehole-30 borehole-60 borehole-120)
# shellcheck source=scripts/bench-scipy-setup.sh
source scripts/bench-scipy-setup.sh
scipy_bench_setup bench-df df_compare "$build" df sklearn python3-sklearn
peer_script=bench/df/df_peer.py
methods=(Auto DA VFGP sklearn-hf sklearn-twolevel)

# One run at the thread setting of bench_mode: prints "rmse q2 inner-seconds wall-seconds".
# shellcheck disable=SC2086
run() {
  local threads=$1 method=$2 c=$3 start out end
  start=$(date +%s.%N)
  case $method in
    sklearn-hf) out=$($pin "${peer_cmd[@]}" "$py" "$peer_script" "$work" "$c" hf) ;;
    sklearn-twolevel) out=$($pin "${peer_cmd[@]}" "$py" "$peer_script" "$work" "$c" twolevel) ;;
    *) out=$($pin "$bench" train "$work" "$c" "$method" "$threads") ;;
  esac
  end=$(date +%s.%N)
  echo "$out $(echo "$end - $start" | bc -l)"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# The median over the rounds of the ratio of two runs' wall times: files A and B.
ratio() { paste -d' ' <(cut -d' ' -f4 "$1") <(cut -d' ' -f4 "$2") | awk '{print $1 / $2}' | median; }

echo "| case | threads | method | wall s (median of $reps) | test RMSE | Q^2 | RMSE / sklearn-hf | RMSE / two-level |" \
  "sklearn-hf s / s | two-level s / s | load |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  "$bench" data "$work" "$c"
  for threads in 1 all; do
    bench_mode "$([ "$threads" = 1 ] && echo one || echo all)"
    for ((r = 0; r < reps; ++r)); do
      for m in "${methods[@]}"; do run "$threads" "$m" "$c" >> "$work/$c-$threads-$m"; done
    done
    load=$(cut -d' ' -f1 /proc/loadavg)
    declare -A rmse q2 wall
    for m in "${methods[@]}"; do
      rmse[$m]=$(head -1 "$work/$c-$threads-$m" | cut -d' ' -f1)
      q2[$m]=$(head -1 "$work/$c-$threads-$m" | cut -d' ' -f2)
      wall[$m]=$(cut -d' ' -f4 "$work/$c-$threads-$m" | median)
    done
    for m in "${methods[@]}"; do
      printf '| %s | %s | %s | %.2f | %.4g | %.6f | %.3f | %.3f | %.2f | %.2f | %s |\n' "$c" "$threads" "$m" \
        "${wall[$m]}" "${rmse[$m]}" "${q2[$m]}" "$(echo "${rmse[$m]} / ${rmse[sklearn-hf]}" | bc -l)" \
        "$(echo "${rmse[$m]} / ${rmse[sklearn-twolevel]}" | bc -l)" \
        "$(ratio "$work/$c-$threads-sklearn-hf" "$work/$c-$threads-$m")" \
        "$(ratio "$work/$c-$threads-sklearn-twolevel" "$work/$c-$threads-$m")" "$load"
    done
    unset rmse q2 wall
  done
done
