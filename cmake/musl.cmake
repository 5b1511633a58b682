# program_libc: what the program and the empty main are compiled and linked
# against. Empty for the host's C library; with PROGRAM_MUSL, musl for the
# target processor, linked statically.
#
# musl comes with no C++ library, so only the C++ headers that wrap C headers
# (<cstdio>, <csignal>) can be used: the compiler's C++ include folders go
# ahead of musl's headers, nothing of the host's C headers is seen, and
# glibc's version test answers that this is no glibc. At the link, -B puts
# musl's folder first where the driver looks for start files and libraries,
# so musl's rcrt1.o, crti.o, crtn.o and libc.a go in around the compiler's
# own crtbeginS.o and libgcc. The driver still asks for the C++ runtime; an
# empty archive of that name answers first, so a use of it fails the link
# instead of pulling in code built for the host's C library.
add_library(program_libc INTERFACE)
if(NOT PROGRAM_MUSL)
  return()
endif()
if(NOT PROGRAM_STATIC)
  message(FATAL_ERROR "PROGRAM_MUSL needs PROGRAM_STATIC: the musl build is static")
endif()

if(NOT target_found)
  message(FATAL_ERROR "no musl target for ${CMAKE_SYSTEM_PROCESSOR} in cmake/targets.txt")
endif()
set(musl_include "/usr/include/${target_musl}")
set(musl_lib "/usr/lib/${target_musl}")
if(NOT EXISTS "${musl_include}/stdio.h" OR NOT EXISTS "${musl_lib}/rcrt1.o")
  message(FATAL_ERROR "musl for ${CMAKE_SYSTEM_PROCESSOR} is not installed: ${musl_include} "
    "and ${musl_lib} come with Debian's musl-dev package for that architecture")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(cxx_includes)
foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
  if(dir MATCHES "/c\\+\\+/")
    list(APPEND cxx_includes "SHELL:-isystem ${dir}")
  endif()
endforeach()

set(musl_stubs "${CMAKE_CURRENT_BINARY_DIR}/musl")
file(WRITE "${musl_stubs}/libstdc++.a" "!<arch>\n")

target_compile_options(program_libc INTERFACE
  -nostdinc ${cxx_includes} "SHELL:-isystem ${musl_include}" "SHELL:-isystem ${gcc_include}")
# libstdc++'s configuration tests glibc's version with this macro, which musl lacks.
target_compile_options(program_libc INTERFACE "-D__GLIBC_PREREQ(major,minor)=0")
target_link_options(program_libc INTERFACE "-B${musl_lib}" "-L${musl_stubs}")
