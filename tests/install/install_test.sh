#!/usr/bin/env bash
# Installs the build tree into an empty prefix, then builds and runs a user's program
# against the installed tree with find_package(anvil) and with pkg-config.
# usage: install_test.sh <build dir> <consumer source> <work dir> <version> <soversion>
#                        <C compiler> [sanitizers, comma-separated]
set -euo pipefail
build=$1 consumer=$2 work=$3 version=$4 soversion=$5 cc=$6 sanitize=${7:-}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail() { echo "install test: $*"; echo "0 passed, 1 failed"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

lib=$(find "$prefix" -name "libanvil.so.$version" -type f | head -n1)
[ -n "$lib" ] || fail "libanvil.so.$version not installed"
libdir=$(dirname "$lib")
[ "$(readlink "$libdir/libanvil.so.$soversion")" = "libanvil.so.$version" ] || fail "no libanvil.so.$soversion link"
[ "$(readlink "$libdir/libanvil.so")" = "libanvil.so.$soversion" ] || fail "no libanvil.so development link"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libanvil.so.$soversion" ] || fail "SONAME is '$soname', not libanvil.so.$soversion"
[ -f "$prefix/include/anvil/QXCore.h" ] || fail "public headers not installed"

flags=()
if [ -n "$sanitize" ]; then flags=(-fsanitize="$sanitize"); fi

check_run() {  # <program> <how it was built>
  local out
  out=$("$1") || fail "$2: the program failed"
  [ "$out" = "$version" ] || fail "$2: version '$out', expected '$version'"
  readelf -d "$1" | grep -q "NEEDED.*\[libanvil.so.$soversion\]" || fail "$2: not linked to libanvil.so.$soversion"
}

# CMake package: find_package(anvil <version>) and anvil::anvil.
cmake -S "$consumer" -B "$work/cmake" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXPECTED_VERSION="$version" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package(anvil) configure failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "CMake consumer build failed"; }
check_run "$work/cmake/consumer" "find_package"

# pkg-config, with the installed tree moved elsewhere: the .pc file finds its own prefix.
mv "$prefix" "$work/moved"
prefix=$work/moved
pc=$(find "$prefix" -name anvil.pc | head -n1)
[ -n "$pc" ] || fail "anvil.pc not installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(pkg-config --modversion anvil)" = "$version" ] || fail "pkg-config version is not $version"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs anvil)"
"$cc" "${flags[@]}" -std=c99 -Wall -Wextra -Werror "$consumer/consumer.c" -o "$work/pc-consumer" "${pc_flags[@]}" \
  -Wl,-rpath,"$(pkg-config --variable=libdir anvil)" || fail "pkg-config consumer build failed"
check_run "$work/pc-consumer" "pkg-config"

echo "installed tree, find_package(anvil) and pkg-config consumers all work"
echo "1 passed, 0 failed"
