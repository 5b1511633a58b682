# The folders that an install makes get the packages' modes (0755), whatever
# the umask, which CMake applies to the folders it makes; folders that were
# there keep theirs. The install notes, before it installs anything, which of
# the folders it installs into are missing, and program_install_modes, run
# last, gives those their modes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(program_folders "${CMAKE_INSTALL_BINDIR}" "${CMAKE_INSTALL_MANDIR}/man1" "${CMAKE_INSTALL_DOCDIR}")
install(CODE "set(program_made \"\")
foreach(folder IN ITEMS ${program_folders})
  set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(path \"\${prefix}/\${folder}\")
  while(NOT EXISTS \"\${path}\" AND NOT path STREQUAL prefix)
    list(APPEND program_made \"\${path}\")
    get_filename_component(path \"\${path}\" DIRECTORY)
  endwhile()
endforeach()")
set(program_install_modes "if(program_made)
  file(CHMOD \${program_made} PERMISSIONS \${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
endif()")
