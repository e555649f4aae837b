# cmake -DPIN_FILE=<file> -DEXPECT=<text> -P read_launch_pin_file.cmake: succeeds when reading the
# launch pin file fails and the failure names EXPECT.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED CHILD)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCHILD=1 -DPIN_FILE=${PIN_FILE} -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
  string(REPLACE "\n" " " flat "${err}")
  string(REGEX REPLACE " +" " " flat "${flat}")
  if(result EQUAL 0)
    message(FATAL_ERROR "launch pin file ${PIN_FILE} was accepted")
  endif()
  string(FIND "${flat}" "${EXPECT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "launch pin file ${PIN_FILE} was refused for another reason: ${flat}")
  endif()
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../../src/pins/LaunchPinFile.cmake)
vask_read_launch_pin_file("${PIN_FILE}" pin)
