#!/usr/bin/env bash
# The data-fusion builder (bench/df/df_compare.c: "QXDF/Technique" Auto, DA and VFGP) beside
# scikit-learn's GaussianProcessRegressor of the high-fidelity sample alone and a two-level
# scikit-learn baseline (bench/df/df_peer.py says its settings), on the Park pair (d = 4,
# n_hf = 20, 40, 80) and the Borehole pair (d = 8, n_hf = 30, 60, 120), n_lf = 10 n_hf, the
# same Latin-hypercube points of the library's design generator for every side, 10^4 test
# points. Each training is one whole process; the five commands of a case run in turn
# (A B C D E, A B C D E, ...) and each one's wall time is the median of the repetitions,
# on one thread (QXDF/MaxParallel 1; OMP/OpenBLAS one thread for the peers) and on all.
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
peer=bench/df/df_peer.py
methods=(Auto DA VFGP sklearn-hf sklearn-twolevel)

# One run: prints "rmse q2 inner-seconds wall-seconds".
run() {
  local threads=$1 method=$2 c=$3 start out end env=()
  if [ "$threads" = 1 ]; then env=(OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1); fi
  start=$(date +%s.%N)
  case $method in
    sklearn-hf) out=$(env "${env[@]}" "$py" "$peer" "$work" "$c" hf) ;;
    sklearn-twolevel) out=$(env "${env[@]}" "$py" "$peer" "$work" "$c" twolevel) ;;
    *) out=$("$bench" train "$work" "$c" "$method" "$threads") ;;
  esac
  end=$(date +%s.%N)
  echo "$out $(echo "$end - $start" | bc -l)"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "| case | threads | method | wall s (median of $reps) | test RMSE | Q^2 | RMSE / sklearn-hf | RMSE / two-level | two-level s / s |"
echo "|---|---|---|---|---|---|---|---|---|"
for c in "${cases[@]}"; do
  "$bench" data "$work" "$c"
  for threads in 1 all; do
    for ((r = 0; r < reps; ++r)); do
      for m in "${methods[@]}"; do run "$threads" "$m" "$c" >> "$work/$c-$threads-$m"; done
    done
    declare -A rmse q2 wall
    for m in "${methods[@]}"; do
      rmse[$m]=$(head -1 "$work/$c-$threads-$m" | cut -d' ' -f1)
      q2[$m]=$(head -1 "$work/$c-$threads-$m" | cut -d' ' -f2)
      wall[$m]=$(cut -d' ' -f4 "$work/$c-$threads-$m" | median)
    done
    for m in "${methods[@]}"; do
      printf '| %s | %s | %s | %.2f | %.4g | %.6f | %.3f | %.3f | %.2f |\n' "$c" "$threads" "$m" "${wall[$m]}" \
        "${rmse[$m]}" "${q2[$m]}" "$(echo "${rmse[$m]} / ${rmse[sklearn-hf]}" | bc -l)" \
        "$(echo "${rmse[$m]} / ${rmse[sklearn-twolevel]}" | bc -l)" \
        "$(echo "${wall[sklearn-twolevel]} / ${wall[$m]}" | bc -l)"
    done
    unset rmse q2 wall
  done
done
