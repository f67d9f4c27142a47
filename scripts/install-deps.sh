#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Does nothing when every package is already present.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build ccache pkg-config
  # the linker of the test programs (cmake/CompilerFlags.cmake)
  mold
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
  # a second, stricter C compiler for the generated C code in the tests
  tcc
  # run the generated Octave and C# model code in the tests
  octave mono-mcs mono-runtime
  # compile the exported MEX source (mkoctfile --mex) for the tests
  octave-dev
  # cross-compile the exported Excel DLL source for the tests
  gcc-mingw-w64-x86-64
  # the JNI library qxmodel_jni and its Java test
  default-jdk-headless
  # the locale definitions from which the decimal-comma locale of the tests is generated
  locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# The decimal-comma locale the locale tests switch the process to (tests/capi/decimal_comma.h),
# generated when the machine lacks it ("locale -a" lists it as de_DE.utf8).
ensureLocale() {
  if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "install-deps: generating the locale de_DE.UTF-8"
    $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensureLocale
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive

# The BLAS and LAPACK alternatives as they are before the installation: installing
# OpenBLAS registers it with a higher priority, which would switch every program on the
# machine that links libblas/liblapack. The benchmarks open OpenBLAS by its own path.
blasGroups() { update-alternatives --get-selections 2>/dev/null | awk '$1 ~ /^lib(blas|lapack)\./'; }
before=$(blasGroups)

$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

# Put back each group that existed (its mode and its choice); a group the installation
# created points at the reference library, as it would without OpenBLAS.
while read -r name mode value; do
  [ -n "$name" ] || continue
  old=$(awk -v n="$name" '$1 == n' <<<"$before")
  if [ -n "$old" ]; then
    read -r _ oldMode oldValue <<<"$old"
    if [ "$oldMode" = auto ]; then
      # Auto mode picks the highest priority, now OpenBLAS: keep the old choice by hand
      # only when auto mode would change it.
      [ "$value" = "$oldValue" ] || $SUDO update-alternatives --set "$name" "$oldValue"
    elif [ "$value" != "$oldValue" ] || [ "$mode" != manual ]; then
      $SUDO update-alternatives --set "$name" "$oldValue"
    fi
  else
    reference=$(update-alternatives --list "$name" 2>/dev/null | grep -v openblas | head -n1 || true)
    if [ -n "$reference" ] && [ "$value" != "$reference" ]; then
      $SUDO update-alternatives --set "$name" "$reference"
    fi
  fi
done <<<"$(blasGroups)"

ensureLocale
