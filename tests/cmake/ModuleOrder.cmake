# Configures one small project per case with the module helper and checks that a module
# naming a module declared after it, or a name that is no target, fails the configure
# step with a message naming it, while modules in order, imported targets, paths and
# plain targets declared before pass; test-only dependencies are checked only when tests
# are built (the cases build none unless they say so).
#   cmake -DHELPER=<AnvilModule.cmake> -DWORK=<folder> -DGENERATOR=<generator> -P ModuleOrder.cmake

# Each case: a name, the expected outcome (pass, or the text the failure must show) and
# the project's declarations, ';'-separated lines with '|' for ';' inside them.
set(cases
  "in order|pass|anvil_module(first DEPS Ext::lib /usr/lib/libnothing.so -pthread)|anvil_module(second DEPS first Ext::lib TEST_DEPS first)"
  "plain target declared before|pass|add_library(helper INTERFACE)|anvil_module(second DEPS helper)"
  "module declared after|the dependency 'first' is neither a module declared before second|anvil_module(second DEPS first)|anvil_module(first)"
  "test dependency declared after|the dependency 'first' is neither a module declared before second|set(ANVIL_BUILD_TESTS ON)|anvil_module(second TEST_DEPS first)|anvil_module(first)"
  "test dependency without tests|pass|anvil_module(second TEST_DEPS first)|anvil_module(first)"
  "misspelt module|the dependency 'frist' is neither|anvil_module(first)|anvil_module(second DEPS frist)")

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields title expected)
  string(MAKE_C_IDENTIFIER "${title}" folder)
  set(source ${WORK}/${folder})
  file(REMOVE_RECURSE ${source})
  list(JOIN fields "\n" body)
  file(WRITE ${source}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\nproject(module_order LANGUAGES NONE)\nset(ANVIL_BUILD_TESTS OFF)\n"
       "include(${HELPER})\nadd_library(Ext::lib INTERFACE IMPORTED)\n${body}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${source} -B ${source}/build -G ${GENERATOR}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${out}")
  if(expected STREQUAL "pass")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "${title}: the configure step failed:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "${title}: the configure step passed")
    math(EXPR failures "${failures} + 1")
  else()
    string(FIND "${flat}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${title}: the failure does not say \"${expected}\":\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
