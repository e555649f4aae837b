# GPU sources: one source, two builds.
#
# vask_gpu_sources(<target> [ARCHS <cuda architectures...>] <files...>)
#   Adds .cu files to <target> and links it to the CUDA seam (vask_gpu_runtime). In the host
#   build (VASK_GPU=host) the files are compiled as C++ against the host emulation; in the CUDA
#   build (VASK_GPU=cuda) nvcc compiles them for ARCHS, given in CMake's CUDA_ARCHITECTURES form
#   ("86-real", "75-virtual", ...). VASK_CUDA_ARCHS, when set, replaces every target's ARCHS
#   (CI narrows the list to keep the compile short). Without either, 75-real and 75-virtual.
if(VASK_GPU STREQUAL "cuda" AND NOT DEFINED CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
  # CMake 3.25 knows nvcc's dialect flags only up to C++17; nvcc 13 takes -std=c++20.
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
endif()

set(VASK_CUDA_ARCHS "" CACHE STRING "CUDA architectures for every GPU target (empty: each target's own list)")

function(vask_gpu_sources target)
  cmake_parse_arguments(G "" "" "ARCHS" ${ARGN})
  set(files ${G_UNPARSED_ARGUMENTS})
  target_sources(${target} PRIVATE ${files})
  if(VASK_GPU STREQUAL "cuda")
    set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CUDA)
    if(VASK_CUDA_ARCHS)
      set(archs ${VASK_CUDA_ARCHS})
    elseif(G_ARCHS)
      set(archs ${G_ARCHS})
    else()
      set(archs 75-real 75-virtual)
    endif()
    set_property(TARGET ${target} PROPERTY CUDA_ARCHITECTURES ${archs})
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:--expt-relaxed-constexpr>)
  else()
    set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX)
  endif()
  target_link_libraries(${target} PUBLIC vask_gpu_runtime)
endfunction()
