# anvil_module(<name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#   Declares the static library of the module in the current folder from every
#   *.cpp there except *_test.cpp, *_fuzz.cpp and *_bench.cpp, and a test
#   executable <name>_test from the *_test.cpp files, registered with CTest.
#   A module without sources becomes an INTERFACE library.
#   Headers are included as "<folder below src>/<File>.h".
function(anvil_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_srcs ${_all})
  list(FILTER _srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    target_compile_options(${name} PRIVATE ${ANVIL_WARNINGS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(ANVIL_BUILD_TESTS)
    set(_tests ${_all})
    list(FILTER _tests INCLUDE REGEX "_test\\.cpp$")
    if(_tests)
      anvil_test(${name}_test SOURCES ${_tests} DEPS ${name} ${M_TEST_DEPS})
    endif()
  endif()
endfunction()

# anvil_link_whole(<target> <static module>...)
#   Links every object of the given module archives into the target, so that objects
#   that register themselves at load are present although nothing names them. Each
#   archive is named once inside --whole-archive, ahead of the ordinary library list.
function(anvil_link_whole target)
  set(_files)
  foreach(_m ${ARGN})
    get_target_property(_type ${_m} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      list(APPEND _files "$<TARGET_FILE:${_m}>")
    endif()
  endforeach()
  if(_files)
    target_link_options(${target} PRIVATE "LINKER:--whole-archive" ${_files} "LINKER:--no-whole-archive")
  endif()
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

# anvil_test(<name> SOURCES <files>... [DEPS <targets>...])
#   A GoogleTest executable registered as one CTest test; the module dependencies are
#   linked whole.
function(anvil_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  anvil_link_whole(${name} ${T_DEPS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${ANVIL_WARNINGS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
