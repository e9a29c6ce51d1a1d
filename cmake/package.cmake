# What Debian asks of a package beside the program: a copyright file naming the licence, a
# changelog and a manual page. They are installed with the program (cmake --install too), and
# cpack -G DEB packs the whole under /usr.

set(SARVEL_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
set(SARVEL_CHANGELOG ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
set(CPACK_PACKAGE_CONTACT "Quillframe <sarvel@quillframe.example>")

# The machine-readable copyright file, its holder and licence text taken from LICENSE.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE SARVEL_LICENSE)
if(NOT SARVEL_LICENSE MATCHES "Copyright \\(c\\) ([^\n]+)")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) YEAR HOLDER' line")
endif()
set(SARVEL_COPYRIGHT ${CMAKE_MATCH_1})
string(FIND "${SARVEL_LICENSE}" "Permission is hereby granted" SARVEL_LICENSE_START)
if(SARVEL_LICENSE_START LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT licence's permission notice")
endif()
string(SUBSTRING "${SARVEL_LICENSE}" ${SARVEL_LICENSE_START} -1 SARVEL_LICENSE_TEXT)
string(STRIP "${SARVEL_LICENSE_TEXT}" SARVEL_LICENSE_TEXT)
# A field's continuation lines start with a space; an empty one is a lone dot.
string(REPLACE "\n" "\n " SARVEL_LICENSE_TEXT " ${SARVEL_LICENSE_TEXT}")
string(REPLACE "\n \n" "\n .\n" SARVEL_LICENSE_TEXT "${SARVEL_LICENSE_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${SARVEL_DOC_DIR}/copyright @ONLY)

# Compressed as Debian wants them: the most, with no name or time stamp in the header.
find_program(SARVEL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${SARVEL_DOC_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${SARVEL_CHANGELOG} ${SARVEL_DOC_DIR}/changelog
  COMMAND ${SARVEL_GZIP} -9nf ${SARVEL_DOC_DIR}/changelog
  DEPENDS ${SARVEL_CHANGELOG}
  COMMENT "Compressing the changelog")
set(SARVEL_DOC_FILES ${SARVEL_DOC_DIR}/changelog.gz)

# The manual page is the built program's own --help and --version, put into shape by help2man,
# so that it says what the program says; man_help.pl indents its wrapped lines as help2man reads
# them.
find_program(SARVEL_HELP2MAN help2man)
if(SARVEL_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${SARVEL_DOC_DIR}/sarvel.6.gz
    COMMAND ${CMAKE_COMMAND} -E env SARVEL_PROGRAM=$<TARGET_FILE:sarvel>
            ${SARVEL_HELP2MAN} --section=6 --no-info --output=${SARVEL_DOC_DIR}/sarvel.6
            "--name=play the Sarvel demo, a real-time audiovisual show"
            ${CMAKE_SOURCE_DIR}/cmake/man_help.pl
    COMMAND ${SARVEL_GZIP} -9nkf ${SARVEL_DOC_DIR}/sarvel.6
    DEPENDS sarvel ${CMAKE_SOURCE_DIR}/cmake/man_help.pl
    COMMENT "Making the manual page sarvel.6 from sarvel --help")
  list(APPEND SARVEL_DOC_FILES ${SARVEL_DOC_DIR}/sarvel.6.gz)
  install(FILES ${SARVEL_DOC_DIR}/sarvel.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
else()
  message(WARNING "help2man was not found (scripts/deps.sh installs it): the manual page is "
                  "neither built nor installed")
endif()
add_custom_target(sarvel_doc ALL DEPENDS ${SARVEL_DOC_FILES})
install(FILES ${SARVEL_DOC_DIR}/copyright ${SARVEL_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sarvel)
set(CPACK_PACKAGE_VENDOR "Quillframe")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "1990s PC demo, played on today's desktop")
set(CPACK_PACKAGE_DESCRIPTION "\
Sarvel is a faithful port of a 1990s PC demo: a real-time audiovisual show of
picture scenes, text screens and integer graphic effects (water ripple, wave
scroller, tunnel, bump mapping, fractal textures, warped layers), played in
time with its own XM tracker song. Every table and every pixel comes out as
the original computed them.

A sound-setup screen in the terminal comes first; the show then plays in a
window or full screen, with sharp, aspect-correct scaling. It can also be
recorded frame-exact, as a video with sound (through ffmpeg) or as PNG frames.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
# Debian's "video" section: video viewers, editors, recording. The show is watched, not played
# (no game), and is moving pictures with sound rather than a still-image tool ("graphics").
set(CPACK_DEBIAN_PACKAGE_SECTION video)
find_program(SARVEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SARVEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ffmpeg)
include(CPack)
