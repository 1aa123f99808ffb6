# Run by `cmake --install` (and cpack) for the rules of install_text.cmake:
# installs a text file of the project
# with the install's own paths in it. The sources name the places that
# `cmake --install` uses by default, /usr/local/bin and /usr/local/share; the
# copy installed under another prefix (the Debian package's /usr, or
# `cmake --install --prefix DIR`) names that prefix's instead, so that an
# example copied from where it was installed finds the programs.
#
#   qvl_write_installed_text(SOURCE DESTINATION BINDIR DATAROOTDIR WORK GZIP)
# DESTINATION, BINDIR and DATAROOTDIR are relative to the prefix; WORK is a
# scratch directory of the build; GZIP ON compresses the file (gzip -9n, as
# Debian keeps man pages and changelogs).

function(qvl_write_installed_text source destination bindir datarootdir work gzip)
  file(READ "${source}" text)
  string(REPLACE "/usr/local/bin/" "${CMAKE_INSTALL_PREFIX}/${bindir}/" text "${text}")
  string(REPLACE "/usr/local/share/" "${CMAKE_INSTALL_PREFIX}/${datarootdir}/" text "${text}")
  get_filename_component(name "${source}" NAME)
  # One scratch file per install tree, so that installs to two trees at once
  # (the tests stage both prefixes) keep apart.
  string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination}/${name}")
  set(dir "${work}/${key}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/${name}" "${text}")
  set(installed "${dir}/${name}")
  if(gzip)
    execute_process(COMMAND gzip -9nf "${dir}/${name}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${dir}/${name} failed: ${status}")
    endif()
    set(installed "${dir}/${name}.gz")
  endif()
  file(INSTALL "${installed}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
