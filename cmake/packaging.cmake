# Installing and packaging.
#
# The programs listdel and saveload and the disk maker go to bin/; the
# programs of the emulated PC that the disk maker copies onto the disks
# (manage.exe, as_mn1.exe, as_mn2.exe) to lib/sciscore/; the help files and
# sample answer keys to share/sciscore/ (the targets' own CMakeLists.txt
# install those). This file adds the man pages and the documentation, and
# makes a Debian package with CPack: cpack -G DEB in the build folder.

# ---- Man pages, compressed as Debian keeps them ------------------------------
find_program(SCISCORE_GZIP gzip REQUIRED)
set(SCISCORE_MAN_PAGES listdel.1 saveload.1 sciscore-mkdisk.1 sciscore.7)
set(SCISCORE_MAN_OUTPUTS)
foreach(page ${SCISCORE_MAN_PAGES})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  set(copy ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${copy}
    COMMAND ${SCISCORE_GZIP} -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND SCISCORE_MAN_OUTPUTS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION share/man/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${SCISCORE_MAN_OUTPUTS})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/sciscore)

# ---- The Debian package ------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sciscore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sciscore")
set(CPACK_PACKAGE_CONTACT "sciscore maintainers <sciscore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "score management for two ACT science tests")
set(CPACK_PACKAGE_DESCRIPTION "Two full-screen text-mode programs, listdel and saveload, with the \
management menu, the test programs and a disk maker: students take the tests \
from disks, and the teacher saves, lists, prints and deletes their score \
records on a management disk. Made for an 80x25 PC text screen under MS-DOS, \
the system runs here on an emulated PC in a Linux terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (libc, libstdc++, ncurses) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
