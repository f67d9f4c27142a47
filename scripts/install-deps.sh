#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Does nothing when every package is already present.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build ccache pkg-config
  # clang with its sanitizer and OpenMP runtimes (scripts/fuzz.sh)
  clang libclang-rt-14-dev libomp-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Boost
  libboost1.74-dev libboost-thread1.74-dev libboost-system1.74-dev
  libboost-filesystem1.74-dev libboost-chrono1.74-dev libboost-date-time1.74-dev
  libboost-random1.74-dev
  # numerical and data libraries
  zlib1g-dev rapidjson-dev libeigen3-dev librapidxml-dev libqhull-dev
  libxgboost-dev libdmlc-dev
  coinor-libcbc-dev coinor-libclp-dev coinor-libcgl-dev coinor-libosi-dev
  coinor-libcoinutils-dev
  # reference BLAS/LAPACK: test oracles and benchmark baselines only
  liblapack-dev libblas-dev
  # optimized BLAS: a benchmark baseline only, opened by its own path
  libopenblas0-pthread
  # run the generated Octave and C# model code in the tests
  octave mono-mcs mono-runtime
  # the JNI library qxmodel_jni and its Java test
  default-jdk-headless
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
