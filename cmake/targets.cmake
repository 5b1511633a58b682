# program_target(KEY): reads the row of cmake/targets.txt for KEY, a Debian
# architecture or the processor that a triple starts with, into the variables
# target_found, target_triple, target_gnu, target_musl, target_emulator and
# target_control_flow (empty for none), in the caller's scope. target_found
# is false, and the rest empty, when no row has KEY.
function(program_target key)
  file(STRINGS "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/targets.txt" rows REGEX "^(${key} |[^ #]+ +${key}-)")
  set(target_found FALSE PARENT_SCOPE)
  if(NOT rows)
    return()
  endif()
  set(target_found TRUE PARENT_SCOPE)
  string(REGEX REPLACE " +" ";" row "${rows}")
  list(GET row 1 triple)
  list(GET row 2 gnu)
  list(GET row 3 musl)
  list(GET row 4 emulator)
  list(GET row 5 control_flow)
  if(control_flow STREQUAL "-")
    set(control_flow "")
  endif()
  foreach(field triple gnu musl emulator control_flow)
    set(target_${field} "${${field}}" PARENT_SCOPE)
  endforeach()
endfunction()
