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

# The thread setting of a benchmark's runs: all processors when <PREFIX>_THREADS is "all",
# otherwise pinned to one processor (<PREFIX>_CPU, 0 by default) with one OpenMP and one BLAS
# thread. Sets pin (the command prefix, empty for all) and threads (the text for the tables).
bench_threads() {
  local mode="${1}_THREADS" cpu="${1}_CPU"
  if [ "${!mode:-1}" = all ]; then
    pin=""
    threads="all $(nproc) processors"
  else
    pin="taskset -c ${!cpu:-0}"
    export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1
    threads="one processor"
  fi
}
