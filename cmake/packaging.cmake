# What `cmake --install` puts where (GNUInstallDirs), and the Debian package
# that `cpack -G DEB` builds from the same rules. The sample board and the man
# pages install from their own folders.

install(TARGETS qvlmsgpack qvlplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/qvlmsgpack.service examples/qvlmsgpack.timer examples/qvlmsgpack.cron
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME qvl)
set(CPACK_PACKAGE_VENDOR "QVL port")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QVL bulletin-board sysop utilities: message base packer and tune player")
set(CPACK_PACKAGE_DESCRIPTION
    "qvlmsgpack packs the message base of a QVL board moved from DOS (MSGBASE.QVL and\nMSG.TXT), byte for byte as the DOS program did; qvlplay plays .MUS tunes on the\nPC speaker, an ALSA device or into a WAV file. A sample board comes with them.")
set(CPACK_PACKAGE_CONTACT "QVL port maintainers <root@localhost>")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The package's dependencies come from the libraries the programs link
# (libc, libstdc++, libasound2 when built with ALSA).
find_program(QVL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QVL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (Debian: dpkg-dev): cpack -G DEB would list no dependencies")
endif()
include(CPack)
