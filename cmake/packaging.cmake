# What `cmake --install` puts where (GNUInstallDirs), and the Debian package
# that `cpack -G DEB` builds from the same rules. The sample board and the man
# pages install from their own folders. Every directory and file gets the
# modes Debian expects (0755, 0644) whatever the umask of the build.

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

install(TARGETS qvlmsgpack qvlplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's links lead into these, installed beside it the same way.
install(DIRECTORY docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
# The examples name the install's own paths (see cmake/install_text.cmake);
# the changelog is kept compressed, as Debian has it.
include(${PROJECT_SOURCE_DIR}/cmake/install_text.cmake)
qvl_install_text(${CMAKE_SOURCE_DIR}/cmake/debian/changelog ${CMAKE_INSTALL_DOCDIR} ON)
qvl_install_text(${CMAKE_SOURCE_DIR}/examples/cron.d/qvlmsgpack ${CMAKE_INSTALL_DOCDIR}/examples/cron.d OFF)
foreach(unit qvlmsgpack.service qvlmsgpack.timer qvlmsgpack-recover.service)
  qvl_install_text(${CMAKE_SOURCE_DIR}/examples/systemd/${unit} ${CMAKE_INSTALL_DOCDIR}/examples/systemd OFF)
endforeach()

# The changelog's latest entry is the package's version.
file(STRINGS cmake/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^qvl \\(${PROJECT_VERSION}\\) ")
  message(SEND_ERROR "cmake/debian/changelog starts with \"${changelog_top}\": add an entry for ${PROJECT_VERSION}")
endif()

set(CPACK_PACKAGE_NAME qvl)
set(CPACK_PACKAGE_VENDOR "QVL port")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sysop utilities of QVL bulletin boards: message base packer, tune player")
set(CPACK_PACKAGE_DESCRIPTION
    "qvlmsgpack packs the message base of a QVL board moved from DOS\n(MSGBASE.QVL and MSG.TXT), byte for byte as the DOS program did;\nqvlplay plays .MUS tunes on the PC speaker, an ALSA device or into a\nWAV file. A sample board and example cron and systemd files come with\nthem.")
set(QVL_PACKAGE_MAINTAINER "QVL port maintainers <qvl-port@example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${QVL_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package's dependencies come from the libraries the programs link
# (libc, libstdc++, libasound2 when built with ALSA).
find_program(QVL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QVL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found (Debian: dpkg-dev): cpack -G DEB would list no dependencies")
endif()
include(CPack)
