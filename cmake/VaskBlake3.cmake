# BLAKE3: the reference C implementation, built from the sources Debian's
# librust-blake3-dev installs, with the x86-64 assembly kernels (dispatched at run time).
file(GLOB VASK_BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(SORT VASK_BLAKE3_DIRS)
list(POP_BACK VASK_BLAKE3_DIRS VASK_BLAKE3_DIR)
if(NOT VASK_BLAKE3_DIR OR NOT EXISTS ${VASK_BLAKE3_DIR}/blake3.h)
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/install-deps (librust-blake3-dev)")
endif()
set(VASK_BLAKE3_DIR ${VASK_BLAKE3_DIR} CACHE INTERNAL "")
set(_b3 ${VASK_BLAKE3_DIR})
add_library(vask_blake3_c STATIC
  ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c
  ${_b3}/blake3_sse2_x86-64_unix.S ${_b3}/blake3_sse41_x86-64_unix.S
  ${_b3}/blake3_avx2_x86-64_unix.S ${_b3}/blake3_avx512_x86-64_unix.S)
set_target_properties(vask_blake3_c PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(vask_blake3_c SYSTEM PUBLIC ${_b3})
