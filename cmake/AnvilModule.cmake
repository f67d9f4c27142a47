# Modules, their tests and how they are linked.
#
# Every static module library is linked whole wherever it is linked (into the shared
# libraries, test executables, benchmarks and fuzz targets): option objects and model
# loaders register themselves from static initialisers, which a linker would otherwise drop
# as unreferenced. anvil_link_modules() applies that rule, so a module named anywhere as a
# dependency appears with the same link feature on every path to it.

include(GoogleTest)

# The standard and Boost headers that most module sources include, precompiled once and
# reused by every static module that compiles with OpenMP (nearly all of them: the worker
# pool brings it); the few without OpenMP parse them as usual, since a precompiled header
# only serves compiles whose _OPENMP matches. The modules that use Eigen and Boost.Thread
# (the optimizer's) take a second header that adds those. Only headers from outside the
# tree belong here, so that changing a header of the project rebuilds only what includes
# it. A header that a compile cannot take (other definitions) is only warned about: the
# compile then parses the headers as usual.
set(ANVIL_MODULE_PCH_HEADERS
    <algorithm> <atomic> <cmath> <cstring> <functional> <limits> <map> <memory> <mutex>
    <numeric> <set> <sstream> <string> <utility> <vector> <boost/format.hpp>
    <boost/throw_exception.hpp>)
set(ANVIL_MODULE_PCH_EIGEN_HEADERS ${ANVIL_MODULE_PCH_HEADERS} <Eigen/Core> <Eigen/SparseCore>
    <boost/thread/locks.hpp>)
option(ANVIL_MODULE_PCH "Precompile the common standard and Boost headers of the module libraries" ON)
if(ANVIL_MODULE_PCH AND NOT TARGET anvil_module_pch AND TARGET Boost::thread AND TARGET Eigen3::Eigen
   AND TARGET OpenMP::OpenMP_CXX)
  foreach(_owner anvil_module_pch anvil_module_pch_eigen)
    set(_pch_source ${PROJECT_BINARY_DIR}/${_owner}.cpp)
    if(NOT EXISTS ${_pch_source})
      file(WRITE ${_pch_source} "// Owner of a precompiled header of the module libraries.\n")
    endif()
    add_library(${_owner} STATIC ${_pch_source})
    target_link_libraries(${_owner} PRIVATE Boost::headers Threads::Threads OpenMP::OpenMP_CXX)
    target_compile_options(${_owner} PRIVATE ${ANVIL_WARNINGS} ${ANVIL_PCH_OPTIONS})
  endforeach()
  target_precompile_headers(anvil_module_pch PRIVATE ${ANVIL_MODULE_PCH_HEADERS})
  target_link_libraries(anvil_module_pch_eigen PRIVATE Boost::thread Eigen3::Eigen)
  target_precompile_headers(anvil_module_pch_eigen PRIVATE ${ANVIL_MODULE_PCH_EIGEN_HEADERS})
endif()

# Test programs and their support objects are compiled with less optimisation than the
# libraries in a release build: most of their compile time went into optimising test bodies
# and the templates they instantiate, which run for milliseconds. The libraries they test
# keep the build type's flags, and the sanitizer builds compile everything at -Og anyway.
# Floating-point results do not depend on the level (no contraction, no fast-math). GCC's
# maybe-uninitialized analysis gives false alarms at -O1 inside Eigen's storage copies; the
# libraries keep that warning at their own level.
set(ANVIL_TEST_OPTIMIZE_RELEASE -O1 CACHE STRING "Optimisation flags of test programs in release builds")
set(ANVIL_TEST_OPTIMIZATION $<$<CONFIG:Release>:${ANVIL_TEST_OPTIMIZE_RELEASE}>
                            $<$<AND:$<CONFIG:Release>,$<CXX_COMPILER_ID:GNU>>:-Wno-maybe-uninitialized>)

set(ANVIL_TEST_TIMEOUT 120 CACHE STRING "Seconds a test case may run")

# Built by the thread sanitizer stage: every executable that carries the "concurrency"
# label, and what those need at run time.
add_custom_target(anvil_concurrency_tests)

# anvil_link_modules(<target> <PUBLIC|PRIVATE|INTERFACE> <items>...)
#   Links the items; static modules (made by anvil_module) are linked whole, every other
#   item as usual. A target that is not itself a module (an executable or a shared
#   library) gets every module it reaches, dependents before their dependencies, so that
#   the link line names each archive once: an archive named twice inside --whole-archive
#   would define its symbols twice.
function(anvil_link_modules target scope)
  get_property(_modules GLOBAL PROPERTY ANVIL_STATIC_MODULES)
  get_property(_all_modules GLOBAL PROPERTY ANVIL_MODULES)
  get_target_property(_type ${target} TYPE)
  set(_direct)
  set(_roots)
  foreach(_d ${ARGN})
    if(_type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND _d IN_LIST _all_modules)
      list(APPEND _roots ${_d})
    else()
      list(APPEND _direct ${_d})
    endif()
  endforeach()
  set(_order)
  if(_roots)
    set_property(GLOBAL PROPERTY _ANVIL_SEEN "")
    set_property(GLOBAL PROPERTY _ANVIL_ORDER "")
    foreach(_r ${_roots})
      _anvil_visit_module(${_r})
    endforeach()
    get_property(_order GLOBAL PROPERTY _ANVIL_ORDER)
    list(REVERSE _order)
  endif()
  set(_items)
  foreach(_d ${_order} ${_direct})
    if(_d IN_LIST _modules)
      list(APPEND _items "$<LINK_LIBRARY:WHOLE_ARCHIVE,${_d}>")
    else()
      list(APPEND _items ${_d})
    endif()
  endforeach()
  target_link_libraries(${target} ${scope} ${_items})
endfunction()

# Depth-first walk over the module dependencies recorded by anvil_module; appends each
# module to _ANVIL_ORDER after everything it depends on.
function(_anvil_visit_module m)
  get_property(_seen GLOBAL PROPERTY _ANVIL_SEEN)
  if(m IN_LIST _seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _ANVIL_SEEN ${m})
  get_property(_deps GLOBAL PROPERTY ANVIL_MODULE_DEPS_${m})
  foreach(_d ${_deps})
    _anvil_visit_module(${_d})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY _ANVIL_ORDER ${m})
endfunction()

# anvil_link_whole(<target> <items>...): anvil_link_modules with PRIVATE scope.
function(anvil_link_whole target)
  anvil_link_modules(${target} PRIVATE ${ARGN})
endfunction()

# anvil_module(<name> [DEPS <items>...] [TEST_DEPS <items>...] [CONCURRENCY_TESTS <files>...])
#   Declares the static library of the module in the current folder from every *.cpp there
#   except *_test.cpp, *_fuzz.cpp, *_bench.cpp and *_support.cpp, the test-support object
#   library <name>_support from the *_support.cpp files, and its tests (see anvil_tests).
#   DEPS are what the module's sources include; TEST_DEPS what only its tests include.
#   A module without sources becomes an INTERFACE library.
#   Headers are included as "<folder below src>/<File>.h".
#   Every dependency named without "::" that is not a path, a link flag or a generator
#   expression must be a target already: modules are declared before the modules that
#   name them. A module declared later would be linked without whole-archive here (its
#   registered loaders dropped unseen) and a misspelt one would fail only at link time;
#   external libraries come as imported targets (Name::Name) or paths.
function(anvil_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;CONCURRENCY_TESTS" ${ARGN})
  # Without tests the test-only dependencies (test-support objects among them) do not exist.
  set(_checked ${M_DEPS})
  if(ANVIL_BUILD_TESTS)
    list(APPEND _checked ${M_TEST_DEPS})
  endif()
  foreach(_d ${_checked})
    if(NOT TARGET ${_d} AND NOT _d MATCHES "::|/|^-|^\\$<|-NOTFOUND$")
      message(FATAL_ERROR "anvil_module(${name}): the dependency '${_d}' is neither a module declared before "
                          "${name} nor a target; declare the modules in the order of their dependencies")
    endif()
  endforeach()
  # The module dependencies, for the link order of executables and shared libraries.
  get_property(_all_modules GLOBAL PROPERTY ANVIL_MODULES)
  set(_module_deps)
  foreach(_d ${M_DEPS})
    if(_d IN_LIST _all_modules)
      list(APPEND _module_deps ${_d})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY ANVIL_MODULE_DEPS_${name} ${_module_deps})
  set_property(GLOBAL APPEND PROPERTY ANVIL_MODULES ${name})
  # Whether the module compiles with OpenMP and with Boost.Thread's definitions (named here
  # or brought by a module it uses), which decide the precompiled header it can take.
  foreach(_feature OPENMP=OpenMP::OpenMP_CXX THREAD=Boost::thread)
    string(REPLACE "=" ";" _feature ${_feature})
    list(GET _feature 0 _key)
    list(GET _feature 1 _target)
    set(_has OFF)
    if(_target IN_LIST M_DEPS)
      set(_has ON)
    endif()
    foreach(_d ${_module_deps})
      get_property(_dep_has GLOBAL PROPERTY ANVIL_MODULE_${_key}_${_d})
      if(_dep_has)
        set(_has ON)
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY ANVIL_MODULE_${_key}_${name} ${_has})
  endforeach()
  get_property(_openmp GLOBAL PROPERTY ANVIL_MODULE_OPENMP_${name})
  get_property(_thread GLOBAL PROPERTY ANVIL_MODULE_THREAD_${name})
  set(_pch)
  if(_openmp AND TARGET anvil_module_pch)
    if(_thread AND "Eigen3::Eigen" IN_LIST M_DEPS)
      set(_pch anvil_module_pch_eigen)
    else()
      set(_pch anvil_module_pch)
    endif()
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "_(test|fuzz|bench|support)\\.cpp$")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    set_property(GLOBAL APPEND PROPERTY ANVIL_STATIC_MODULES ${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    anvil_link_modules(${name} PUBLIC ${M_DEPS})
    target_compile_options(${name} PRIVATE ${ANVIL_WARNINGS})
    if(_pch)
      target_compile_options(${name} PRIVATE ${ANVIL_PCH_OPTIONS} -Wno-error=invalid-pch)
      target_precompile_headers(${name} REUSE_FROM ${_pch})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    anvil_link_modules(${name} INTERFACE ${M_DEPS})
  endif()
  # Test support: *_support.cpp files (fake models and the like, with their heavy template
  # instantiations) compile once into <name>_support, which the module's tests link and
  # the tests of other modules name in their TEST_DEPS.
  set(_support_target)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  if(_support AND ANVIL_BUILD_TESTS)
    # It takes the module's compile settings but links nothing itself: the test programs
    # that use it link the modules whole, once each.
    add_library(${name}_support OBJECT ${_support})
    foreach(_p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      set_property(TARGET ${name}_support APPEND PROPERTY ${_p} $<TARGET_PROPERTY:${name},INTERFACE_${_p}>)
    endforeach()
    target_compile_options(${name}_support PRIVATE ${ANVIL_WARNINGS} ${ANVIL_TEST_OPTIMIZATION})
    set(_support_target ${name}_support)
  endif()
  set(_test_pch)
  if(_pch STREQUAL "anvil_module_pch_eigen" AND TARGET anvil_test_pch_eigen)
    set(_test_pch PCH anvil_test_pch_eigen)
  endif()
  anvil_tests(${name} DEPS ${name} ${_support_target} ${M_TEST_DEPS} CONCURRENCY_TESTS ${M_CONCURRENCY_TESTS}
              ${_test_pch})
endfunction()

# anvil_tests(<name> [DEPS <items>...] [CONCURRENCY_TESTS <files or patterns>...] [PCH <owner>])
#   The GoogleTest executables of the *_test.cpp files in the current folder (new files are
#   picked up by themselves): <name>_test from the ordinary ones and
#   <name>_concurrency_test from those named in CONCURRENCY_TESTS (file names or glob
#   patterns such as *_test.cpp, relative to the folder). List there every test file that
#   starts threads, runs work on the worker pool, forks, or changes process-wide state
#   (environment, pool settings, registries): its cases carry the "concurrency" label and
#   also run under the thread sanitizer. A folder with tests only calls this directly.
function(anvil_tests name)
  cmake_parse_arguments(T "" "PCH" "DEPS;CONCURRENCY_TESTS" ${ARGN})
  set(_pch)
  if(T_PCH)
    set(_pch PCH ${T_PCH})
  endif()
  if(NOT ANVIL_BUILD_TESTS)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_concurrent)
  foreach(_pattern ${T_CONCURRENCY_TESTS})
    file(GLOB _match CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_pattern})
    list(FILTER _match INCLUDE REGEX "_test\\.cpp$")
    if(NOT _match)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: CONCURRENCY_TESTS entry '${_pattern}' names no *_test.cpp file")
    endif()
    list(APPEND _concurrent ${_match})
  endforeach()
  list(REMOVE_DUPLICATES _concurrent)
  if(_concurrent)
    list(REMOVE_ITEM _tests ${_concurrent})
  endif()
  if(_tests)
    anvil_test(${name}_test SOURCES ${_tests} DEPS ${T_DEPS} ${_pch})
  endif()
  if(_concurrent)
    anvil_test(${name}_concurrency_test SOURCES ${_concurrent} DEPS ${T_DEPS} LABELS concurrency ${_pch})
  endif()
endfunction()

# The test frameworks' headers, precompiled once and reused by every test executable. The
# owner is an executable so that its code-model flags (-fPIE) match the reusing ones, and
# every test compiles with OpenMP (most modules bring it) so that _OPENMP matches too.
set(ANVIL_TEST_FRAMEWORK GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads OpenMP::OpenMP_CXX)
if(ANVIL_BUILD_TESTS AND NOT TARGET anvil_test_pch)
  set(_pch_source ${PROJECT_BINARY_DIR}/anvil_test_pch.cpp)
  if(NOT EXISTS ${_pch_source})
    file(WRITE ${_pch_source} "// Owner of the test frameworks' precompiled header.\n")
  endif()
  # The tests of the modules that take the Eigen header (see ANVIL_MODULE_PCH_EIGEN_HEADERS)
  # get the frameworks' headers with that header's.
  set(_owners anvil_test_pch)
  if(TARGET anvil_module_pch_eigen)
    list(APPEND _owners anvil_test_pch_eigen)
  endif()
  foreach(_owner ${_owners})
    add_executable(${_owner} ${_pch_source})
    target_link_libraries(${_owner} PRIVATE ${ANVIL_TEST_FRAMEWORK})
    target_compile_options(${_owner} PRIVATE ${ANVIL_WARNINGS} ${ANVIL_PCH_OPTIONS} ${ANVIL_TEST_OPTIMIZATION})
  endforeach()
  target_precompile_headers(anvil_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  if(TARGET anvil_test_pch_eigen)
    target_link_libraries(anvil_test_pch_eigen PRIVATE Boost::headers Boost::thread Eigen3::Eigen)
    target_precompile_headers(anvil_test_pch_eigen PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                              ${ANVIL_MODULE_PCH_EIGEN_HEADERS})
  endif()
endif()

# anvil_test(<name> SOURCES <files>... [DEPS <items>...] [LABELS <labels>...] [PCH <owner>])
#   A GoogleTest executable whose cases are registered with CTest one by one (so that
#   `ctest -j` spreads them over every core), named <name>.<Suite>.<Case> and labelled
#   "unit" unless LABELS says otherwise. Module
#   dependencies are linked whole. Cases time out after ANVIL_TEST_TIMEOUT seconds. PCH names
#   the precompiled header it reuses (anvil_test_pch, the test frameworks', by default).
function(anvil_test name)
  cmake_parse_arguments(T "" "PCH" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT T_PCH)
    set(T_PCH anvil_test_pch)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  _anvil_test_batches(${name} T_SOURCES)
  add_executable(${name} ${T_SOURCES})
  # Linked once every module is declared, together with the modules named for it by
  # anvil_later_test_deps.
  set(_args "[[${name}]]")
  foreach(_d ${T_DEPS})
    string(APPEND _args " [[${_d}]]")
  endforeach()
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _anvil_link_test ${_args})")
  target_link_libraries(${name} PRIVATE ${ANVIL_TEST_FRAMEWORK})
  if(ANVIL_SANITIZE)
    # Every case runs in a process of its own. A position-independent test program of the
    # sanitizer builds spends a tenth of a second at each start applying millions of
    # relocations to the sanitizers' per-check data; linked at a fixed address it starts
    # in half the time.
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  target_compile_options(${name} PRIVATE ${ANVIL_WARNINGS} ${ANVIL_PCH_OPTIONS} ${ANVIL_TEST_OPTIMIZATION})
  target_precompile_headers(${name} REUSE_FROM ${T_PCH})
  if(NOT T_PCH STREQUAL "anvil_test_pch")
    # Boost's definitions (a module that also links Boost.Chrono, say) can make a compile
    # unable to take that header: it then parses the headers as usual, with a warning.
    target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${name}."
                       PROPERTIES TIMEOUT ${ANVIL_TEST_TIMEOUT} LABELS "${T_LABELS}")
  if("concurrency" IN_LIST T_LABELS)
    add_dependencies(anvil_concurrency_tests ${name})
  endif()
endfunction()

# Test sources that compile together: cmake/test-batches.txt names, per test program,
# batches of its sources that compile as one unit (made by scripts/unity-groups.py, which
# keeps files whose helpers collide apart). Each batch becomes a generated source that
# includes its files by their paths below src/, so that the unit is the same in any clone
# and the compiler cache serves it there too. Most of a test file's compile time went into
# the headers and templates that its neighbours parse and instantiate again: a batch does
# that once. A file named in no batch compiles alone.
option(ANVIL_TEST_BATCHES "Compile test sources in the batches of cmake/test-batches.txt" ON)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/cmake/test-batches.txt)
function(_anvil_test_batches name sources_var)
  if(NOT ANVIL_TEST_BATCHES OR NOT EXISTS ${PROJECT_SOURCE_DIR}/cmake/test-batches.txt)
    return()
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/test-batches.txt _lines REGEX "^${name} ")
  set(_sources ${${sources_var}})
  set(_k 0)
  foreach(_line ${_lines})
    string(REPLACE " " ";" _files "${_line}")
    list(REMOVE_AT _files 0)
    set(_members)
    foreach(_f ${_files})
      set(_path ${PROJECT_SOURCE_DIR}/src/${_f})
      if(_path IN_LIST _sources)
        list(APPEND _members ${_f})
        list(REMOVE_ITEM _sources ${_path})
      endif()
    endforeach()
    list(LENGTH _members _count)
    if(_count EQUAL 0)
      continue()
    endif()
    set(_content "// Generated: the test sources of one batch, compiled as one unit.\n")
    foreach(_f ${_members})
      string(APPEND _content "#include \"${_f}\"\n")
    endforeach()
    set(_unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_batch${_k}.cpp)
    file(CONFIGURE OUTPUT ${_unit} CONTENT "${_content}" @ONLY)
    list(APPEND _sources ${_unit})
    math(EXPR _k "${_k} + 1")
  endforeach()
  set(${sources_var} ${_sources} PARENT_SCOPE)
endfunction()

# anvil_later_test_deps(<test target> <modules>...)
#   Modules declared after the module of a test that the test needs as well (the readers
#   of stored data that higher modules add to a lower module's fuzz and hostile-data
#   tests). They join the test's own dependencies when it is linked, once every module is
#   declared.
function(anvil_later_test_deps target)
  set_property(GLOBAL APPEND PROPERTY ANVIL_LATER_TEST_DEPS_${target} ${ARGN})
endfunction()

function(_anvil_link_test name)
  get_property(_later GLOBAL PROPERTY ANVIL_LATER_TEST_DEPS_${name})
  anvil_link_modules(${name} PRIVATE ${ARGN} ${_later})
endfunction()

# anvil_add_test(<name> LABELS <labels>... COMMAND <command>...)
#   A CTest test that is not a GoogleTest executable, with the same timeout. A test
#   labelled "concurrency" whose command is a target of this project is built by the
#   thread sanitizer stage.
function(anvil_add_test name)
  cmake_parse_arguments(T "" "" "LABELS;COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  # Whole programs run for seconds where most GoogleTest cases take milliseconds; a run
  # without timings of its own (a fresh clone) would start them last, in the order they
  # are declared, and wait for them at the end. A cost makes `ctest -j` start them first.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ANVIL_TEST_TIMEOUT} LABELS "${T_LABELS}" COST 10)
  list(GET T_COMMAND 0 _exe)
  if("concurrency" IN_LIST T_LABELS AND TARGET ${_exe})
    add_dependencies(anvil_concurrency_tests ${_exe})
  endif()
endfunction()

# anvil_java_sanitizer_preload(<test>)
#   A test that runs the Java virtual machine over the binding in an AddressSanitizer build:
#   the machine must load the sanitizer's runtime first, which the test's scripts do with
#   the paths in ANVIL_DEMO_JAVA_PRELOAD. Nothing in other builds.
function(anvil_java_sanitizer_preload test)
  if(NOT TARGET qxmodel_jni OR NOT ANVIL_SANITIZE MATCHES "address")
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE _asan_runtime
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so OUTPUT_VARIABLE _cxx_runtime
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "ANVIL_DEMO_JAVA_PRELOAD=${_asan_runtime}:${_cxx_runtime}")
endfunction()
