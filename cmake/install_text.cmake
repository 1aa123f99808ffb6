# qvl_install_text(SOURCE DESTINATION GZIP): installs the text file SOURCE
# in DESTINATION (relative to the prefix), compressed when GZIP is ON, with
# /usr/local/bin and /usr/local/share in it moved to the install's prefix at
# install time (see install_text_run.cmake).

function(qvl_install_text source destination gzip)
  set(run ${PROJECT_SOURCE_DIR}/cmake/install_text_run.cmake)
  set(work ${PROJECT_BINARY_DIR}/install-text)
  install(CODE "include(\"${run}\")
qvl_write_installed_text(\"${source}\" \"${destination}\" \"${CMAKE_INSTALL_BINDIR}\" \"${CMAKE_INSTALL_DATAROOTDIR}\" \"${work}\" ${gzip})")
endfunction()
