# Fails when the shared library LIBRARY exports a symbol of the loader registries: each
# library must carry registries of its own, which only hidden symbols guarantee.
# Run as: cmake -DNM=<nm> -DLIBRARY=<path> -P CheckHiddenRegistries.cmake
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE _symbols RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0 OR NOT _symbols MATCHES "QX")
  message(FATAL_ERROR "Cannot read the exported symbols of ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(ObjectLoader|FunctionLoader|SomeFunction|registerLoader|loaderMap|loaderMutex)[^\n]*"
       _registry "${_symbols}")
if(_registry)
  string(REPLACE ";" "\n" _registry "${_registry}")
  message(FATAL_ERROR "${LIBRARY} exports registry symbols:\n${_registry}")
endif()
