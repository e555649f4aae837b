# cmake -DPIN_FILE=<file> -DEXPECT=<text> -P expect_refusal.cmake: succeeds when reading the pin
# file fails and the failure names EXPECT.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} -DPIN_FILE=${PIN_FILE} -P ${CMAKE_CURRENT_LIST_DIR}/read_pin_file.cmake
                RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_VARIABLE out)
string(REPLACE "\n" " " flat "${err}")
string(REGEX REPLACE " +" " " flat "${flat}")
if(result EQUAL 0)
  message(FATAL_ERROR "pin file ${PIN_FILE} was accepted")
endif()
string(FIND "${flat}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "pin file ${PIN_FILE} was refused for another reason: ${flat}")
endif()
