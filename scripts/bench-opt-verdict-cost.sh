#!/usr/bin/env bash
# The cost of the optimizer's verdict beside an earlier version of the library, in one run:
# the same driver (bench/opt/verdict/cost_anvil.c, which uses only the C interface) is
# compiled against each library with that tree's own public headers, and each case runs
# the sides in turns (this, base, others; this, base, others; ...), every run a process of
# its own, cut after ANVIL_BENCH_COST_CAP seconds. The table gives each side's median time
# and the median, over the turns, of the time ratio to the base's run of the same turn.
# Wall times mean something only on an otherwise quiet machine: the one-minute load
# average is printed at the start, at each case and at the end.
#
# The cases (problem:n), by default those of the two costs the verdict had added:
#   valley:10000 valley:40000 valley:100000  sum_i (x_i - 2 (-1)^i)^2 + 1/2 sum_i
#       (x_{i+1} - x_i)^2 on [-1, 1]^n from 0 (bounds only; conjugate gradients at these n)
#       goal: within 1.5 times the base;
#   pairs:300 pairs:600 pairs:1000  sum_i (x_i - 1)^2 with x_{2k} + x_{2k+1} <= 1, all n / 2
#       active at the optimum; goal: within 1.1 times the base;
# each with analytic gradients and the default technique.
#
#   scripts/bench-opt-verdict-cost.sh [case ...]
#
# Environment:
#   ANVIL_BENCH_COST_BUILD   this tree's build folder (default build/release, whose library
#                            is built first: the target anvil only)
#   ANVIL_BENCH_COST_BASE    the base: a build folder or a folder holding libanvil.so. By
#                            default the worktree ANVIL_BENCH_COST_BASE_TREE (default
#                            ../wt-base-20d7 beside this checkout) of commit
#                            ANVIL_BENCH_COST_BASE_COMMIT (default 20d79254), made and built
#                            (the library only, tests and benchmarks off) when missing
#   ANVIL_BENCH_COST_OTHER   further sides, space-separated folders as for the base (for
#                            example another commit's build/release)
#   ANVIL_BENCH_COST_REPS    turns per case (default 3)
#   ANVIL_BENCH_COST_CAP     seconds a run may take (default 120); a run cut there counts as
#                            that many seconds and its figures are marked ">"
#   ANVIL_BENCH_COST_JOBS    parallel compiles when a library is built (default 4)
# A build folder's headers are those of its source tree (CMAKE_HOME_DIRECTORY in its
# CMakeCache.txt); a bare library folder takes ../include beside it, else this tree's.
# The runs' lines go to stderr as they come, the table to stdout.
#
# For example, this branch beside the base and main's build, five turns a case:
#   ANVIL_BENCH_COST_OTHER=../main/build/release ANVIL_BENCH_COST_REPS=5 \
#     scripts/bench-opt-verdict-cost.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cases=${*:-valley:10000 valley:40000 valley:100000 pairs:300 pairs:600 pairs:1000}
reps=${ANVIL_BENCH_COST_REPS:-3}
cap=${ANVIL_BENCH_COST_CAP:-120}
jobs=${ANVIL_BENCH_COST_JOBS:-4}
base_commit=${ANVIL_BENCH_COST_BASE_COMMIT:-20d79254}
base_tree=${ANVIL_BENCH_COST_BASE_TREE:-$(dirname "$root")/wt-base-${base_commit:0:4}}
# Each driver finds its own library by its run path, which LD_LIBRARY_PATH would override.
unset LD_LIBRARY_PATH
command -v timeout >/dev/null || { echo "bench-opt-verdict-cost: timeout (coreutils) is needed" >&2; exit 1; }

this=${ANVIL_BENCH_COST_BUILD:-}
if [ -z "$this" ]; then
  bash scripts/build.sh release anvil >&2
  this=$root/build/release
fi
base=${ANVIL_BENCH_COST_BASE:-}
if [ -z "$base" ]; then
  if [ ! -d "$base_tree" ]; then
    git worktree add --detach "$base_tree" "$base_commit" >&2
  fi
  if [ ! -e "$base_tree/build/release/src/anvil/lib/libanvil.so" ]; then
    (cd "$base_tree" && cmake --preset release -DANVIL_BUILD_TESTS=OFF -DANVIL_BUILD_BENCH=OFF >/dev/null &&
      cmake --build --preset release -j "$jobs" --target anvil) >&2
  fi
  base=$base_tree/build/release
fi
# shellcheck disable=SC2206
sides=("$this" "$base" ${ANVIL_BENCH_COST_OTHER:-})
labels=(this base)
for ((s = 2; s < ${#sides[@]}; ++s)); do labels+=("other$((s - 1))"); done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each side's library folder, headers and commit; the driver compiled against them.
describe=()
for ((s = 0; s < ${#sides[@]}; ++s)); do
  dir=$(cd "${sides[s]}" && pwd)
  if [ -f "$dir/CMakeCache.txt" ]; then
    src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt")
    lib=$dir/src/anvil/lib
    inc=$src/include
    # The revision the library was built from (its build stamp), else the tree's.
    commit=$(sed -n 's/.*kSourceHash = "\(.*\)";/\1/p' "$dir/src/anvil/qx/generated/BuildRevision.cpp" 2>/dev/null)
    [ -n "$commit" ] || commit=$(git -C "$src" rev-parse --short=8 HEAD 2>/dev/null || echo "?")
  else
    lib=$dir
    inc=$dir/../include
    [ -f "$inc/anvil/QXOpt.h" ] || inc=$root/include
    commit="?"
  fi
  [ -e "$lib/libanvil.so" ] || { echo "bench-opt-verdict-cost: no libanvil.so in $lib" >&2; exit 1; }
  ${CC:-cc} -O2 -std=c99 -I"$inc" bench/opt/verdict/cost_anvil.c -L"$lib" -Wl,-rpath,"$lib" -lanvil -lm \
    -o "$work/cost-${labels[s]}"
  describe+=("${labels[s]}: $commit, $lib")
done

load() { cut -d' ' -f1 /proc/loadavg; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# One run: "seconds status evaluations" ("cap status -" where cut).
run() {
  local exe=$1 problem=$2 n=$3 line rc=0
  line=$(timeout -k 10 "$cap" "$exe" "$problem" "$n" default 0 2>/dev/null) || rc=$?
  if [ $rc -ne 0 ] || [ -z "$line" ]; then
    echo "$cap cut -"
  else
    # problem n technique status evaluations gradients objective seconds
    echo "$line" | awk '{print $8, $4, $5}'
  fi
}

echo "Verdict cost: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for d in "${describe[@]}"; do echo "  $d"; done
echo "  $reps turns a case, runs cut after $cap s; time ratios to the base taken turn by turn, their median"
echo
# Columns: the base, then each other side with its ratio to the base.
order=(1)
for ((s = 0; s < ${#sides[@]}; ++s)); do [ $s -eq 1 ] || order+=("$s"); done
header="| case | load |"
rule="|---|---|"
for s in "${order[@]}"; do
  header="$header ${labels[s]} s |"
  rule="$rule---|"
  [ "$s" -eq 1 ] || { header="$header ${labels[s]}/base |"; rule="$rule---|"; }
done
header="$header status/evaluations | goal |"
rule="$rule---|---|"
rows=()
for c in $cases; do
  problem=${c%%:*}
  n=${c#*:}
  goal=$([ "$problem" = valley ] && echo "1.5" || echo "1.1")
  l0=$(load)
  declare -A times=() ratios=() statuses=() cut=()
  for ((r = 0; r < reps; ++r)); do
    declare -A t=()
    for ((s = 0; s < ${#sides[@]}; ++s)); do
      read -r sec status evals < <(run "$work/cost-${labels[s]}" "$problem" "$n")
      echo "$(load) ${labels[s]} $problem $n turn $r: $sec s, status $status, $evals evaluations" >&2
      t[$s]=$sec
      times[$s]="${times[$s]:-} $sec"
      [ "$status" = cut ] && cut[$s]=1
      statuses[$s]="$status/$evals"
    done
    for ((s = 0; s < ${#sides[@]}; ++s)); do
      [ $s -eq 1 ] && continue
      ratios[$s]="${ratios[$s]:-} $(awk -v a="${t[$s]}" -v b="${t[1]}" 'BEGIN {printf "%.3f", (b > 0 ? a / b : 0)}')"
    done
    unset t
  done
  row="| $problem $n | $l0 |"
  said=""
  for s in "${order[@]}"; do
    mark=${cut[$s]:+>}
    # shellcheck disable=SC2086
    row="$row $mark$(printf '%s\n' ${times[$s]} | median) |"
    if [ "$s" -ne 1 ]; then
      # shellcheck disable=SC2086
      row="$row $mark${cut[1]:+?}$(printf '%s\n' ${ratios[$s]} | median) |"
    fi
    said="$said${said:+ }${statuses[$s]}"
  done
  rows+=("$row $said | $goal |")
  unset times ratios statuses cut
done
echo "$header"
echo "$rule"
for r in "${rows[@]}"; do echo "$r"; done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg). Status/evaluations: the last turn's, per side in"
echo "the order of the columns (cut: stopped at the cap). '>': a run of that side was cut, so its figure is a"
echo "lower bound; '?' before a ratio: a run of the base was cut. Goal: the largest ratio to the base wanted."
