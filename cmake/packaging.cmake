# Installing and packaging.
#
# The commands sciscore, sciscore-mkdisk, sciscore-report and sciscore-web
# go to bin/; the programs of the emulated PC, which the disk maker copies
# onto the disks (listdel, saveload, manage.exe, as_mn1.exe, as_mn2.exe), to
# lib/sciscore/; the help files and sample answer keys to share/sciscore/
# (the targets' own CMakeLists.txt install those). This file adds the man
# pages, the documentation with the copyright and the Debian changelog, the
# web server's systemd unit, and makes a Debian package with CPack: cpack -G
# DEB in the build folder.

# ---- Man pages, compressed as Debian keeps them ------------------------------
find_program(GZIP_PROGRAM gzip REQUIRED)
set(MAN_PAGES sciscore.1 listdel.1 saveload.1 sciscore-mkdisk.1 sciscore-report.1 sciscore-web.1 sciscore.7)
set(MAN_PAGE_OUTPUTS)
foreach(page ${MAN_PAGES})
  string(REGEX REPLACE "^.*\\.([0-9])$" "\\1" section ${page})
  set(copy ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/man/${page} ${copy}
    COMMAND ${GZIP_PROGRAM} -9nf ${copy}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND MAN_PAGE_OUTPUTS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION share/man/man${section})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${MAN_PAGE_OUTPUTS})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/sciscore)

# ---- Copyright, changelog and lintian overrides, where Debian keeps them ----
# packaging/changelog is the Debian changelog; its newest entry names the
# package version: the project's version and the Debian revision.
set(DEBIAN_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DEBIAN_CHANGELOG})
file(STRINGS ${DEBIAN_CHANGELOG} newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^sciscore \\(([^-)]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line names no version: ${newest}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is for ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}; add an entry for it")
endif()
set(DEBIAN_REVISION ${CMAKE_MATCH_2})

set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${DEBIAN_CHANGELOG} ${changelog}
  COMMAND ${GZIP_PROGRAM} -9nf ${changelog}
  DEPENDS ${DEBIAN_CHANGELOG}
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz DESTINATION share/doc/sciscore)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION share/lintian/overrides RENAME sciscore)

# A stripped install (cpack, cmake --install --strip) also drops the
# sections strip keeps and Debian's packaging removes: the compilers'
# .comment and .note. Only the files this install wrote are touched.
set(strip_sections [[
if(CMAKE_INSTALL_DO_STRIP)
  foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    set(file "$ENV{DESTDIR}${installed}")
    if(NOT IS_SYMLINK "${file}" AND EXISTS "${file}")
      file(READ "${file}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note "${file}"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
          message(FATAL_ERROR "strip failed on ${file}")
        endif()
      endif()
    endif()
  endforeach()
endif()
]])
if(CMAKE_STRIP)
  string(CONFIGURE "${strip_sections}" strip_sections @ONLY)
  install(CODE "${strip_sections}")
endif()

# ---- The web server's service ------------------------------------------------
# A systemd unit that runs sciscore-web as its own unprivileged user, made
# by the package's postinst.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sciscore-web.service DESTINATION lib/systemd/system)

# ---- The Debian package ------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sciscore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "sciscore")
set(CPACK_PACKAGE_CONTACT "The sciscore developers <maintainers@sciscore.org>")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DEBIAN_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "score management for two ACT science tests")
# Lines of at most 80 characters, as Debian's control files want them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Two full-screen text-mode programs, listdel and saveload, with the"
  "management menu, the test programs and a disk maker: students take the"
  "tests from disks, and the teacher saves, lists, prints and deletes their"
  "score records on a management disk."
  ""
  "Made for an 80x25 PC text screen under MS-DOS, the system runs here on an"
  "emulated PC in a Linux terminal, or in browsers: sciscore-web serves a"
  "class's stations and the teacher's pages, with a systemd service.")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library dependencies (libc, libxlsxwriter for the class report's workbook;
# libstdc++ in the sanitizer build) come from
# dpkg-shlibdeps. The terminfo database the programs read is ncurses-base's,
# an essential package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The postinst makes the web server's user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups-client")
# libcups is loaded with dlopen at the first print, out of dpkg-shlibdeps'
# sight. Recommended, not required: without it the file and command
# printers work and the spooler's queue is "not selected".
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcups2")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
