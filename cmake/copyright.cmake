# program_copyright(LICENSE OUT): writes OUT, the licence in the
# machine-readable copyright format (the fields of cmake/copyright.in, which
# the keyring package's copyright is made from too): its holders from the
# "Copyright (c)" lines of the file LICENSE, and its permission text, each
# line indented by one space and each empty line written as " .". Run as
# `cmake -DLICENSE=FILE -DOUT=FILE -P cmake/copyright.cmake`, it does that
# alone.
function(program_copyright license out)
  file(STRINGS "${license}" holders REGEX "^Copyright \\(c\\) ")
  list(TRANSFORM holders REPLACE "^Copyright \\(c\\) " "")
  list(JOIN holders "\n" holders)
  file(READ "${license}" permission)
  string(FIND "${permission}" "Permission is hereby granted" start)
  string(SUBSTRING "${permission}" ${start} -1 permission)
  string(STRIP "${permission}" permission)
  string(REPLACE "\n\n" "\n.\n" permission "${permission}")
  string(REPLACE "\n" "\n " permission "${permission}")
  # configure_file ends the last line.
  set(permission " ${permission}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/copyright.in" "${out}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  program_copyright("${LICENSE}" "${OUT}")
endif()
