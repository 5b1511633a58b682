# The documentation files that an install carries, and the CPack settings for
# the Debian package and the tarball.

# The Maintainer of the Debian package: the maintainer's row of the
# project's addresses (cmake/addresses.txt, which scripts/addresses.py reads
# for everything else).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/addresses.txt" maintainer REGEX "^maintainer ")
string(REGEX REPLACE "^maintainer +" "" PROGRAM_MAINTAINER "${maintainer}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/addresses.txt")

# gzip_at_build(INPUT OUTPUT): OUTPUT is INPUT compressed as Debian wants its
# documentation, at the highest level and with no name or time stamp inside.
find_program(GZIP gzip REQUIRED)
function(gzip_at_build input output)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${GZIP} -9nc "${input}" > "${output}"
    DEPENDS "${input}" VERBATIM)
endfunction()

set(doc "${CMAKE_CURRENT_BINARY_DIR}/doc")
file(MAKE_DIRECTORY "${doc}")

# The licence in the machine-readable copyright format.
include("${CMAKE_CURRENT_LIST_DIR}/copyright.cmake")
program_copyright("${PROJECT_SOURCE_DIR}/LICENSE" "${doc}/copyright")

# The Debian changelog of this version, made from its entry in CHANGELOG.md:
# "### Section" becomes "  Section:", "- item" becomes "  * item", and
# continuation lines are indented to match.
file(READ "${PROJECT_SOURCE_DIR}/CHANGELOG.md" changes)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changes MATCHES "\n## \\[${version_pattern}\\] - ([0-9]+-[0-9]+-[0-9]+)\n")
  message(FATAL_ERROR "CHANGELOG.md has no dated entry for version ${PROJECT_VERSION}")
endif()
set(release_date "${CMAKE_MATCH_1}")
string(FIND "${changes}" "${CMAKE_MATCH_0}" start)
string(LENGTH "${CMAKE_MATCH_0}" length)
math(EXPR start "${start} + ${length}")
string(SUBSTRING "${changes}" ${start} -1 entry)
string(FIND "${entry}" "\n## " end)
string(SUBSTRING "${entry}" 0 ${end} entry)
string(REGEX REPLACE "\n  ([^\n])" "\n    \\1" entry "\n${entry}")
string(REGEX REPLACE "\n- " "\n  * " entry "${entry}")
string(REGEX REPLACE "\n### ([^\n]*)" "\n  \\1:" entry "${entry}")
string(REGEX REPLACE "\n\n+" "\n" entry "${entry}")
execute_process(COMMAND date -u -R -d "${release_date}" OUTPUT_VARIABLE date
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date -u -d "${release_date}" +%s OUTPUT_VARIABLE release_epoch
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${doc}/changelog"
  "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n${entry}\n"
  " -- ${PROGRAM_MAINTAINER}  ${date}\n")
gzip_at_build("${doc}/changelog" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")

# The manual page, with this version and its release date in its header.
configure_file("${PROJECT_SOURCE_DIR}/man/program.1.in" "${doc}/program.1" @ONLY)
gzip_at_build("${doc}/program.1" "${CMAKE_CURRENT_BINARY_DIR}/program.1.gz")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/program.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES "${doc}/copyright" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# LICENSE too, for the tarball and an install from source, where nothing else
# names the licence; the Debian package has it in copyright, as Debian wants.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
add_custom_target(documentation ALL
  DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/program.1.gz" "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")

# The packages: a native Debian package, named as Debian names them, and a
# tarball named for the target it runs on, such as
# program-1.0.0-x86_64-linux-musl.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
if(PROGRAM_MUSL)
  set(triple "${target_triple}")
else()
  set(triple "${CMAKE_SYSTEM_PROCESSOR}-linux-gnu")
endif()
set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-${triple}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read a graph file and check it for cycles")
set(CPACK_PACKAGE_DESCRIPTION "\
program takes the path of a graph file on its command line and runs a
cycle-detection pass over the graph in it. No graph-file format is defined
yet, so the file is not opened; given any other number of arguments, the
program prints a usage banner.")
set(CPACK_PACKAGE_CONTACT "${PROGRAM_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's package is for its target, not for this machine.
if(PROGRAM_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PROGRAM_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package of the components that cpack_environment.cmake chooses for it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Packages that are the same bytes for every builder: see the two files.
configure_file("${CMAKE_CURRENT_LIST_DIR}/cpack_environment.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/cpack_environment.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/cpack_environment.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/repack.cmake")
include(CPack)
