#!/usr/bin/env bash
# Installs the build tree into an empty prefix, then builds and runs users' programs
# against the installed tree with find_package and with pkg-config: a program of anvil,
# and the demo's programs, which train and save a model with anvil, evaluate it with
# qxmodel in C and through the installed jar in Java, and must agree bit for bit.
# usage: install_test.sh <build dir> <consumer source> <work dir> <version> <soversion>
#                        <C compiler> <sanitizers, comma-separated> <examples folder>
#                        <java> <javac>   ("none" for no sanitizer, and for no Java part)
set -euo pipefail
build=$1 consumer=$2 work=$3 version=$4 soversion=$5 cc=$6 sanitize=${7:-none}
examples=$8 java=${9:-none} javac=${10:-none}
[ "$sanitize" != none ] || sanitize=""
[ "$java" != none ] || java=""
[ "$javac" != none ] || javac=""
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
fail() { echo "install test: $*"; echo "0 passed, 1 failed"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

check_library() {  # <name>: the library, its SONAME link and its development link
  local lib libdir soname
  lib=$(find "$prefix" -name "lib$1.so.$version" -type f | head -n1)
  [ -n "$lib" ] || fail "lib$1.so.$version not installed"
  libdir=$(dirname "$lib")
  [ "$(readlink "$libdir/lib$1.so.$soversion")" = "lib$1.so.$version" ] || fail "no lib$1.so.$soversion link"
  [ "$(readlink "$libdir/lib$1.so")" = "lib$1.so.$soversion" ] || fail "no lib$1.so development link"
  soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$1.so.$soversion" ] || fail "SONAME of lib$1 is '$soname', not lib$1.so.$soversion"
}
check_library anvil
check_library qxmodel
[ -f "$prefix/include/anvil/QXCore.h" ] || fail "public headers of anvil not installed"
[ -f "$prefix/include/qxmodel/QXModel.h" ] || fail "public header of qxmodel not installed"
if [ -n "$java" ]; then
  [ -f "$(find "$prefix" -name libqxmodel_jni.so | head -n1)" ] || fail "libqxmodel_jni.so not installed"
  [ -f "$prefix/share/java/qxmodel.jar" ] || fail "qxmodel.jar not installed in share/java"
fi

flags=()
if [ -n "$sanitize" ]; then flags=(-fsanitize="$sanitize"); fi

check_run() {  # <program> <how it was built>
  local out
  out=$("$1") || fail "$2: the program failed"
  [ "$out" = "$version" ] || fail "$2: version '$out', expected '$version'"
  readelf -d "$1" | grep -q "NEEDED.*\[libanvil.so.$soversion\]" || fail "$2: not linked to libanvil.so.$soversion"
}

# The demo's three programs, run and compared by its own script: <train> <eval> <folder>.
run_demo() {
  local classes="" classpath="" jnidir=""
  if [ -n "$java" ]; then
    classes=$3/classes
    "$javac" -Xlint:all -Werror -cp "$prefix/share/java/qxmodel.jar" -d "$classes" "$examples/DemoEval.java" ||
      fail "$3: the Java example does not compile against the installed jar"
    classpath=$prefix/share/java/qxmodel.jar:$classes
    jnidir=$(dirname "$(find "$prefix" -name libqxmodel_jni.so | head -n1)")
  fi
  bash "$examples/run-demo.sh" "$1" "$2" "$java" "$classpath" "$jnidir" "$3" LHS >"$3.log" 2>&1 ||
    { cat "$3.log"; fail "$3: the demo built against the installed tree failed"; }
  readelf -d "$2" | grep -q "NEEDED.*\[libqxmodel.so.$soversion\]" || fail "$3: not linked to libqxmodel.so.$soversion"
}

# CMake packages: find_package(anvil <version>), find_package(qxmodel <version>), their
# targets anvil::anvil and anvil::qxmodel.
cmake -S "$consumer" -B "$work/cmake" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" \
  -DEXPECTED_VERSION="$version" -DEXAMPLES="$examples" -DCMAKE_C_FLAGS="${flags[*]}" \
  -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package(anvil, qxmodel) configure failed"; }
cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "CMake consumer build failed"; }
check_run "$work/cmake/consumer" "find_package"
run_demo "$work/cmake/demo_train" "$work/cmake/demo_eval" "$work/cmake-demo"

# pkg-config, with the installed tree moved elsewhere: the .pc files find their own prefix.
# The programs are built as the README says: PKG_CONFIG_PATH exported, the run-time path
# taken from the libdir variable.
mv "$prefix" "$work/moved"
prefix=$work/moved
pc=$(find "$prefix" -name anvil.pc | head -n1)
[ -n "$pc" ] || fail "anvil.pc not installed"
[ -f "$(dirname "$pc")/qxmodel.pc" ] || fail "qxmodel.pc not installed beside anvil.pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
for name in anvil qxmodel; do
  [ "$(pkg-config --modversion $name)" = "$version" ] || fail "pkg-config version of $name is not $version"
done
pc_build() {  # <library> <output> <sources and libraries...>
  local name=$1 out=$2
  shift 2
  read -r -a pc_flags <<<"$(pkg-config --cflags --libs "$name")"
  "$cc" "${flags[@]}" -std=c99 -Wall -Wextra -Werror "$@" -o "$out" "${pc_flags[@]}" \
    -Wl,-rpath,"$(pkg-config --variable=libdir "$name")" || fail "pkg-config build of $out failed"
}
pc_build anvil "$work/pc-consumer" "$consumer/consumer.c"
check_run "$work/pc-consumer" "pkg-config"
pc_build anvil "$work/pc-demo-train" "$examples/demo_train.c" -lm
pc_build qxmodel "$work/pc-demo-eval" "$examples/demo_eval.c"
run_demo "$work/pc-demo-train" "$work/pc-demo-eval" "$work/pc-demo"

echo "installed tree: find_package and pkg-config consumers of anvil and qxmodel${java:+ and the Java example} all work"
echo "1 passed, 0 failed"
