# Flags of the project's own code. Summation orders are part of the behaviour:
# no contraction into fused multiply-adds, never fast-math.
#
# ccache, when present, is set up so that a clone in any folder hits the objects of
# another: paths below the source tree are hashed relative to it (base directory, no
# working directory in the hash, debug information mapped to the tree), and objects that
# use the test frameworks' precompiled header are cached too (pch sloppiness and
# -fpch-preprocess). The settings travel with the compiler command, so builds by hand
# get them as well as scripts/build.sh.
find_program(CCACHE_PROGRAM ccache)
set(ANVIL_PCH_OPTIONS)
if(CCACHE_PROGRAM)
  set(_ccache env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache})
  set(ANVIL_PCH_OPTIONS -fpch-preprocess)
  add_compile_options(-fdebug-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-ffp-contract=off)

# Programs (tests, benchmarks, examples, fuzz targets) link with mold when it is installed:
# each test program links most of the static modules whole, and the default linker spent
# several times longer on each. The shipped shared libraries keep the toolchain's default
# linker.
find_program(ANVIL_MOLD_LINKER mold)
option(ANVIL_FAST_PROGRAM_LINKER "Link the project's programs with mold when it is installed" ON)
if(ANVIL_FAST_PROGRAM_LINKER AND ANVIL_MOLD_LINKER)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-fuse-ld=mold>)
endif()

# Warnings for targets made by anvil_module/anvil_test and the deliverables.
set(ANVIL_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(ANVIL_WERROR)
  list(APPEND ANVIL_WARNINGS -Werror)
endif()

set(ANVIL_SANITIZE "" CACHE STRING "Sanitizers: address;undefined or thread")
if(ANVIL_SANITIZE)
  # Sanitizer builds (the asan and tsan presets) compile with -Og -g1 instead of
  # RelWithDebInfo's -O2 -g. Instrumented template-heavy units cost several times more to
  # optimise than to run: measured on one heavy unit (the limited-input function with its
  # 128 layer stacks) under address and undefined-behaviour sanitizers, -O2 -g took 109 s,
  # -O1 -g 73 s, -O1 -g1 60 s and -Og -g1 23 s, and the tests run in seconds either way.
  # -Og keeps every frame and variable where the code put it, and -g1 keeps the line tables
  # and function names that the sanitizers' stack traces print, so reports stay readable.
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-Og -g1 -DNDEBUG")
  endforeach()
  string(REPLACE ";" "," _san "${ANVIL_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND "undefined" IN_LIST ANVIL_SANITIZE)
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/ubsan-ignorelist.txt)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND "fuzzer-no-link" IN_LIST ANVIL_SANITIZE)
    add_compile_options(-fsanitize-coverage-ignorelist=${CMAKE_CURRENT_LIST_DIR}/coverage-ignorelist.txt)
  endif()
  add_link_options(-fsanitize=${_san})
  # A sanitizer tree is mostly linked programs (each holds most of the static modules, and
  # under address and undefined-behaviour sanitizers every check's static record carries a
  # redzone): the asan tree took about 30 GB, and a machine with less free disk failed its
  # build. Compressed debug sections cut each program by about a sixth at a fraction of a
  # second per link; the sanitizers' symbolizer, gdb and addr2line read them as before.
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
