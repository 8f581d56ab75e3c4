# BLAKE3: the reference C implementation as Debian ships it (librust-blake3-dev), compiled
# here with its x86-64 assembly kernels. The sources stay where the package put them.
file(GLOB ZQ_BLAKE3_DIRS /usr/share/cargo/registry/blake3-*/c)
list(SORT ZQ_BLAKE3_DIRS)
list(LENGTH ZQ_BLAKE3_DIRS ZQ_BLAKE3_COUNT)
if(ZQ_BLAKE3_COUNT EQUAL 0)
  message(FATAL_ERROR "BLAKE3 C sources not found: apt-get install librust-blake3-dev")
endif()
list(GET ZQ_BLAKE3_DIRS -1 ZQ_BLAKE3_DIR)
add_library(zq_blake3 STATIC
  ${ZQ_BLAKE3_DIR}/blake3.c
  ${ZQ_BLAKE3_DIR}/blake3_dispatch.c
  ${ZQ_BLAKE3_DIR}/blake3_portable.c
  ${ZQ_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S
  ${ZQ_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${ZQ_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S
  ${ZQ_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(zq_blake3 SYSTEM PUBLIC ${ZQ_BLAKE3_DIR})
target_compile_options(zq_blake3 PRIVATE -w)
