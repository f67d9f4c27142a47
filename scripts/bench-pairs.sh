# Sourced by the benchmark scripts: whole commands timed in turn, so that both sides see
# the same machine load. time_pairs REPS "COMMAND A" "COMMAND B" runs A then B, REPS
# times, and prints three numbers: the median wall seconds of A, of B, and the median of
# the pair-by-pair ratios A / B. The commands run through bash -c, their output dropped.
time_pairs() {
  local reps=$1 a=$2 b=$3 ta=() tb=() r=() t0 t1 t2 i
  for ((i = 0; i < reps; ++i)); do
    t0=$(date +%s%N)
    bash -c "$a" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    bash -c "$b" >/dev/null 2>&1 || true
    t2=$(date +%s%N)
    ta+=("$(awk -v x=$((t1 - t0)) 'BEGIN {print x / 1e9}')")
    tb+=("$(awk -v x=$((t2 - t1)) 'BEGIN {print x / 1e9}')")
    r+=("$(awk -v o=$((t1 - t0)) -v p=$((t2 - t1)) 'BEGIN {print (p > 0 ? o / p : 0)}')")
  done
  local m=()
  for list in ta tb r; do
    local -n values=$list
    m+=("$(printf '%s\n' "${values[@]}" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')")
  done
  printf '%.4g %.4g %.3f\n' "${m[0]}" "${m[1]}" "${m[2]}"
}
