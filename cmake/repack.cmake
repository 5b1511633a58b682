# Run by cpack after it has written the packages (CPACK_POST_BUILD_SCRIPTS):
# writes each again so that its bytes depend only on its contents and on
# SOURCE_DATE_EPOCH. CPack's .deb gives its ar members the modes of its
# temporary files, which follow the umask, as do the folders it makes itself;
# its tarball lists entries in the file system's order and names the
# building user as their owner. Both are written again with the modes
# normalised (read and search for all, write for the owner alone), entries
# sorted and owned by root, and times from SOURCE_DATE_EPOCH: the .deb by
# dpkg-deb, the tarball by GNU tar. Both run under umask 022, so that the
# folders they make are the same for every builder.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  if(package MATCHES "\\.deb$")
    set(script [[umask 022 && mkdir "$2" && dpkg-deb --raw-extract "$1" "$2" &&
      chmod -R u+rwX,go+rX,go-w "$2" &&
      dpkg-deb --root-owner-group -Zgzip --build "$2" "$1" >/dev/null]])
  elseif(package MATCHES "\\.tar\\.gz$")
    set(script [[umask 022 && mkdir "$2" && tar -xzf "$1" -C "$2" &&
      tar -cf "$2.tar" -C "$2" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
        --mode=u+rwX,go+rX,go-w --mtime="@$SOURCE_DATE_EPOCH" "$3" &&
      gzip -9n <"$2.tar" >"$1" && rm "$2.tar"]])
  else()
    message(FATAL_ERROR "no way to write ${package} reproducibly")
  endif()
  get_filename_component(top "${package}" NAME)
  string(REGEX REPLACE "\\.tar\\.gz$" "" top "${top}")
  execute_process(COMMAND sh -c "${script}" repack "${package}" "${tree}" "${top}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
