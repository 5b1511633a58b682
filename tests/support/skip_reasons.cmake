# Run by ctest before and after the tests (see CTestCustom.cmake in the build
# folder): with ACTION=clear, forgets the last run's skips; with ACTION=show,
# prints why each test of this run was skipped.
if(ACTION STREQUAL "clear")
  file(REMOVE "${LOG}")
elseif(EXISTS "${LOG}")
  file(READ "${LOG}" skips)
  string(STRIP "${skips}" skips)
  string(REPLACE "\n" "\n  " skips "${skips}")
  message("Why tests were skipped:\n  ${skips}")
endif()
