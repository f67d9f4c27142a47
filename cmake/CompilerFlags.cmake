# Flags of the project's own code. Summation orders are part of the behaviour:
# no contraction into fused multiply-adds, never fast-math.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_options(-ffp-contract=off)

# Warnings for targets made by anvil_module/anvil_test and the deliverables.
set(ANVIL_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(ANVIL_WERROR)
  list(APPEND ANVIL_WARNINGS -Werror)
endif()

set(ANVIL_SANITIZE "" CACHE STRING "Sanitizers: address;undefined or thread")
if(ANVIL_SANITIZE)
  string(REPLACE ";" "," _san "${ANVIL_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_san})
endif()
