# cmake -DSOURCE_DIR=<tree> -DTEMPLATE=<file.in> -DOUTPUT=<file> -P BuildRevision.cmake
# Writes OUTPUT from TEMPLATE with the tree's revision (eight hexadecimal digits, zeros
# outside a git checkout) and the build date (year.month.day; SOURCE_DATE_EPOCH is
# honoured). The file is left untouched when nothing changed, so it is not compiled again.
set(ANVIL_SOURCE_HASH "00000000")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE _hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _hash MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${_hash}" 0 8 ANVIL_SOURCE_HASH)
  endif()
endif()
string(TIMESTAMP ANVIL_BUILD_DATE "%Y.%m.%d")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
