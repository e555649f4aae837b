# vask_test_prefix(<out>): the subsystem a test folder belongs to ("launch" for tests/launch and
# tests/launch/...), the first part of every CTest name registered from it, so that
# `ctest -R '^launch\.'` selects one subsystem.
function(vask_test_prefix out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" first "${rel}")
  set(${out} ${first} PARENT_SCOPE)
endfunction()

# vask_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [TIMEOUT <s>]
#               [PROPERTIES <CTest test properties...>] [COSTS <Suite.Test=cost...>])
# One GoogleTest executable, its tests registered with CTest one by one as "<subsystem>.<Suite>.<Test>".
# PROPERTIES are set on every one of its tests (e.g. RESOURCE_LOCK for memory-heavy programs).
# COSTS gives tests that take far longer than the others a CTest COST (about their seconds in the
# slowest tree), so that a parallel run starts them first even in a fresh tree: CTest learns costs
# only from runs of its own, and a long test started last holds up the end of the run alone.
function(vask_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES;COSTS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  vask_target_defaults(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The test code of programs that run no kernels does little work of its own (the code under test
  # is in the libraries, built as configured): the sanitizer build compiles it at -Og, which takes
  # about 40% of the time of -O2 and runs these programs as fast. Programs with kernels compile the
  # kernels they launch themselves.
  if(VASK_TEST_PROGRAM_FLAGS AND NOT "kernels" IN_LIST T_LABELS)
    separate_arguments(flags UNIX_COMMAND "${VASK_TEST_PROGRAM_FLAGS}")
    target_compile_options(${T_NAME} PRIVATE ${flags})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  list(APPEND props ${T_PROPERTIES})
  # `vask_kernel_tests` builds every program labelled "kernels" (and what its tests start): the
  # race check's tree builds only these.
  if("kernels" IN_LIST T_LABELS)
    if(NOT TARGET vask_kernel_tests)
      add_custom_target(vask_kernel_tests)
    endif()
    add_dependencies(vask_kernel_tests ${T_NAME})
  endif()
  vask_test_prefix(prefix)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${prefix}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} PROPERTIES ${props})
  if(T_COSTS)
    # Read by CTest after the program's own list of tests (the include above), which defines them.
    set(costs "")
    foreach(entry IN LISTS T_COSTS)
      if(NOT entry MATCHES "^([A-Za-z0-9_/]+\\.[A-Za-z0-9_/]+)=([0-9]+)$")
        message(FATAL_ERROR "vask_add_test(${T_NAME}): COSTS entry '${entry}' is not Suite.Test=cost")
      endif()
      string(APPEND costs "set_tests_properties([=[${prefix}.${CMAKE_MATCH_1}]=] PROPERTIES COST ${CMAKE_MATCH_2})\n")
    endforeach()
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_costs.cmake "${costs}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_costs.cmake)
  endif()
endfunction()

# vask_add_bench(NAME <name> SOURCES <files...> LIBS <libs...>)
function(vask_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  vask_target_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
