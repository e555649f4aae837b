# vask_test_prefix(<out>): the subsystem a test folder belongs to ("launch" for tests/launch and
# tests/launch/...), the first part of every CTest name registered from it, so that
# `ctest -R '^launch\.'` selects one subsystem.
function(vask_test_prefix out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" first "${rel}")
  set(${out} ${first} PARENT_SCOPE)
endfunction()

# vask_add_test(NAME <name> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [TIMEOUT <s>]
#               [PROPERTIES <CTest test properties...>])
# One GoogleTest executable, its tests registered with CTest one by one as "<subsystem>.<Suite>.<Test>".
# PROPERTIES are set on every one of its tests (e.g. RESOURCE_LOCK for memory-heavy programs).
function(vask_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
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
endfunction()

# vask_add_bench(NAME <name> SOURCES <files...> LIBS <libs...>)
function(vask_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  vask_target_defaults(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
