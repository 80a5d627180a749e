# The Debian package, made by CPack (cpack -G DEB, or the target "package"):
# the program, its manual page and documents, the copyright and changelog
# Debian wants beside them, dependencies that dpkg-shlibdeps derives from
# the program's own shared libraries and libtinfo, and libcups recommended.
set(PRINTSTAND_MAINTAINER "QUELLMARK PRINTSTAND maintainers <maintainers@users.noreply.c-seed-922d8f9c.example>"
    CACHE STRING "Maintainer of the Debian package")

set(CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${CHANGELOG}
  COMMAND sh -c "gzip -9 -n -c '${CMAKE_CURRENT_LIST_DIR}/changelog' > '${CHANGELOG}'"
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CHANGELOG})
install(FILES ${CHANGELOG} ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME printstand)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PRINTSTAND_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "printer-control pop-up for text terminals")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcups is loaded when a cups: target is first used, so dpkg-shlibdeps
# does not see it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcups2)
# Nor libtinfo, loaded for a terminal that is not UTF-8 (its frames in the
# DEC graphics set): a dependency of its own.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libtinfo6)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "QUELLMARK PRINTSTAND hosts your shell in your terminal. Alt+I, over
whatever runs there, opens a panel of printer commands (page orientation,
pitch, point size, type style, stroke weight, print quality, paper size,
self test, reset, page eject); each one sends its PCL escape sequence to a
printer device, a file or a network printer. Esc puts the screen back as it
was.")
include(CPack)
