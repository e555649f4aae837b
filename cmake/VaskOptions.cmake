# Project-wide compile flags. Every project target calls vask_target_defaults().
add_library(vask_flags INTERFACE)
target_compile_options(vask_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra>
  $<$<AND:$<BOOL:${VASK_WERROR}>,$<COMPILE_LANGUAGE:CXX,C>>:-Werror>)
# Includes are rooted at src/: #include "common/hex.h".
target_include_directories(vask_flags INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(VASK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VASK_TSAN)
  if(VASK_SANITIZE OR VASK_FUZZ)
    message(FATAL_ERROR "VASK_TSAN cannot be combined with VASK_SANITIZE or VASK_FUZZ")
  endif()
  if(NOT VASK_GPU STREQUAL "host")
    message(FATAL_ERROR "VASK_TSAN checks kernels in the host emulation: it needs VASK_GPU=host")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  target_compile_definitions(vask_flags INTERFACE VASK_RACE_CHECK=1)
endif()
if(VASK_GPU STREQUAL "cuda")
  target_compile_definitions(vask_flags INTERFACE VASK_GPU_CUDA=1)
else()
  target_compile_definitions(vask_flags INTERFACE VASK_GPU_HOST=1)
endif()

function(vask_target_defaults target)
  target_link_libraries(${target} PUBLIC vask_flags)
endfunction()

# Adds every direct subfolder of the current source folder that has a CMakeLists.txt.
function(vask_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
