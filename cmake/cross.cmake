# Cross-compiling with Debian's cross compiler for the Debian architecture in
# PROGRAM_ARCH (a row of cmake/targets.txt), set in the environment of the
# first configure. Built executables, the tests included, run under
# user-mode emulation, which finds the cross C library's loader and
# libraries under the cross sysroot.
if(NOT DEFINED PROGRAM_ARCH)
  set(PROGRAM_ARCH "$ENV{PROGRAM_ARCH}")
endif()
if(PROGRAM_ARCH STREQUAL "")
  message(FATAL_ERROR "set PROGRAM_ARCH to the Debian architecture to build for")
endif()
# try_compile projects read this file again, with this variable passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PROGRAM_ARCH)
include("${CMAKE_CURRENT_LIST_DIR}/targets.cmake")
program_target("${PROGRAM_ARCH}")
if(NOT target_found)
  message(FATAL_ERROR "no target ${PROGRAM_ARCH} in cmake/targets.txt")
endif()

set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${target_triple}")
set(CMAKE_CXX_COMPILER ${target_gnu}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${target_gnu})
# Debian 12 names the emulator qemu-CPU-static, Debian 13 qemu-CPU.
# A library preloaded into the emulator (libfaketime, say) is this machine's,
# which the target's loader would refuse aloud, so the guest does without.
find_program(QEMU_USER NAMES qemu-${target_emulator}-static qemu-${target_emulator} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER} -L /usr/${target_gnu} -U LD_PRELOAD)

# Programs are the host's; libraries and packages (GoogleTest for the target)
# come from the cross sysroot or the host's multiarch folders.
set(CMAKE_FIND_ROOT_PATH /usr/${target_gnu})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
