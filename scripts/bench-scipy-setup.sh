# Shared set-up of the benchmarks that put SciPy (or scikit-learn) beside the library,
# sourced by the benchmark scripts that compare with a Python peer:
#   scipy_bench_setup <script name> <benchmark target> <build dir or ""> [area] [module package]
# builds the release preset's benchmark when no build directory is given, checks that
# the benchmark exists (under bench/<area>, doe by default), installs the peer (Debian
# packages as a list of words, python3-scipy by default, for the benchmarks only) when the
# system's Python cannot import the modules (scipy.stats.qmc by default), and makes a work
# folder removed on exit. It sets bench, bench_build, py and work.
scipy_bench_setup() {
  local name=$1 target=$2 build=$3 area=${4:-doe} module=${5:-scipy.stats.qmc} package=${6:-python3-scipy}
  if [ -z "$build" ]; then
    bash scripts/build.sh release "$target"
    build=build/release
  fi
  bench="$build/bench/$area/$target"
  bench_build=$build
  if [ ! -x "$bench" ]; then
    echo "$name: $bench not found (configure with -DANVIL_BUILD_BENCH=ON)" >&2
    exit 1
  fi
  # The system's Python, which the Debian package serves (another python3 may come first
  # on the path).
  py=/usr/bin/python3
  if ! "$py" -c "import $module" 2>/dev/null; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    # The packages are a list of words.
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $package >/dev/null
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "$name: $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
}

# The peers' BLAS: numpy, SciPy, scikit-learn, OpenTURNS (and any other peer that calls BLAS)
# run on the system's OpenBLAS, loaded by path (the system's default BLAS may be the reference
# one), at the thread count of the run beside them; this machine's OpenBLAS overrides (core
# type, L2 size) are dropped for the peers only, so that OpenBLAS picks its best kernel.
#   peer_at <threads, or "all" for every processor>
# sets peer_cmd, the command prefix of a peer's run (an env command, put after any pinning), and
# exports ANVIL_BENCH_PEER_PREFIX, the same words on one line, for runners written in Python.
peer_openblas=/usr/lib/x86_64-linux-gnu/openblas-pthread/libopenblas.so.0
peer_at() {
  local t=$1
  [ "$t" != all ] || t=$(nproc)
  if [ ! -e "$peer_openblas" ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq libopenblas0-pthread >/dev/null
  fi
  peer_cmd=(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS="$t" OMP_NUM_THREADS="$t"
        LD_PRELOAD="$peer_openblas")
  export ANVIL_BENCH_PEER_PREFIX="${peer_cmd[*]}"
}

# For runners written in Python that switch the thread count themselves: exports the peers'
# prefixes at one thread and at all, ANVIL_BENCH_PEER_ONE and ANVIL_BENCH_PEER_ALL.
peer_exports() {
  peer_at 1
  export ANVIL_BENCH_PEER_ONE="$ANVIL_BENCH_PEER_PREFIX"
  peer_at all
  export ANVIL_BENCH_PEER_ALL="$ANVIL_BENCH_PEER_PREFIX"
}

# The thread setting of a benchmark's runs, ours and the peers':
#   bench_mode <one|all> [processor]
# one: pinned to the processor (0 by default) with one OpenMP and one BLAS thread; all: every
# processor, the thread variables unset for ours. Sets pin (the command prefix, empty for
# all), threads (the text for the tables) and the peers' prefix of peer_at at the same count.
bench_mode() {
  if [ "$1" = all ]; then
    pin=""
    unset OMP_NUM_THREADS OPENBLAS_NUM_THREADS
    threads="all $(nproc) processors"
    peer_at all
  else
    pin="taskset -c ${2:-0}"
    export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
    threads="one processor"
    peer_at 1
  fi
}

# bench_mode from the environment: all processors when <PREFIX>_THREADS is "all", otherwise
# one, pinned to <PREFIX>_CPU (0 by default).
bench_threads() {
  local mode="${1}_THREADS" cpu="${1}_CPU"
  if [ "${!mode:-1}" = all ]; then bench_mode all; else bench_mode one "${!cpu:-0}"; fi
}

# The modes a benchmark runs, for a loop over bench_mode: "all" or "one" when <PREFIX>_THREADS
# asks for one of them ("all", or "1" or "one"), both in turn otherwise.
bench_modes() {
  local mode="${1}_THREADS"
  case "${!mode:-}" in
    all) echo all ;;
    1 | one) echo one ;;
    *) echo one all ;;
  esac
}
