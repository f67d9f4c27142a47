# Third-party libraries, all from Debian's packages.
find_package(Threads REQUIRED)
find_package(Boost 1.74 CONFIG REQUIRED COMPONENTS thread system filesystem chrono date_time random)
find_package(ZLIB REQUIRED)
find_package(Eigen3 3.4 CONFIG REQUIRED)
find_package(OpenMP REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(RapidJSON CONFIG REQUIRED)
if(NOT TARGET anvil::rapidjson)
  add_library(anvil_rapidjson INTERFACE)
  target_include_directories(anvil_rapidjson SYSTEM INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
  add_library(anvil::rapidjson ALIAS anvil_rapidjson)
endif()

find_path(RAPIDXML_INCLUDE_DIR rapidxml.hpp PATH_SUFFIXES rapidxml REQUIRED)
add_library(anvil_rapidxml INTERFACE)
target_include_directories(anvil_rapidxml SYSTEM INTERFACE ${RAPIDXML_INCLUDE_DIR})
add_library(anvil::rapidxml ALIAS anvil_rapidxml)

find_package(Qhull CONFIG REQUIRED)
pkg_check_modules(COINOR REQUIRED IMPORTED_TARGET cbc osi-clp cgl clp osi coinutils)
pkg_check_modules(XGBOOST REQUIRED IMPORTED_TARGET xgboost)

if(ANVIL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ANVIL_BUILD_TESTS OR ANVIL_BUILD_BENCH)
  # Reference BLAS/LAPACK: the tests' oracle and the benchmarks' baseline, never linked into
  # the libraries. They are taken from their own folders, not through libblas.so.3, a system
  # alternative that an optimized BLAS takes over; the build run path makes the programs
  # load them from there.
  find_library(ANVIL_REFERENCE_LAPACK lapack PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lapack NO_DEFAULT_PATH)
  find_library(ANVIL_REFERENCE_BLAS blas PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas NO_DEFAULT_PATH)
  set(ANVIL_REF_LAPACK ${ANVIL_REFERENCE_LAPACK})
  set(ANVIL_REF_BLAS ${ANVIL_REFERENCE_BLAS})
endif()
if(ANVIL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
