# Cross-build for s390x (64-bit, big-endian) with Debian's s390x-linux-gnu
# compilers, for running the test suite under qemu-user (scripts/test-s390x.sh).
# Everything links statically, so the emulator needs no s390x libraries.
#
# OLDFMT_S390X_SYSROOT holds the s390x libraries that the cross compilers do
# not bring along: zlib unpacked from the s390x .debs and GoogleTest built from
# its sources (scripts/test-s390x.sh makes it). Default: build/s390x/sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

if(NOT OLDFMT_S390X_SYSROOT)
  get_filename_component(OLDFMT_S390X_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/s390x/sysroot" ABSOLUTE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OLDFMT_S390X_SYSROOT)

# Libraries, headers and packages come from the s390x trees only, never from
# the host's; programs (the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu "${OLDFMT_S390X_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The static zlib, not the shared one beside it.
set(ZLIB_LIBRARY "${OLDFMT_S390X_SYSROOT}/usr/lib/s390x-linux-gnu/libz.a" CACHE FILEPATH "s390x static zlib")
set(ZLIB_INCLUDE_DIR "${OLDFMT_S390X_SYSROOT}/usr/include" CACHE PATH "s390x zlib headers")

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# ctest, gtest_discover_tests and the end-to-end tests start s390x programs
# through this (one program, no arguments: the tests prefix it to each tool run).
find_program(OLDFMT_QEMU_S390X qemu-s390x REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${OLDFMT_QEMU_S390X}")
