# What `cmake --install` puts under the prefix, and the Debian package that
# cpack makes of the same files.  The binary needs nothing else at run time:
# the vocabulary, the starter site and the data files are built into it.

# The guide, built by the mivo of this build.
file(GLOB_RECURSE GUIDE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.lisp ${CMAKE_SOURCE_DIR}/docs/*.css
     ${CMAKE_SOURCE_DIR}/dist/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/guide/index.html
  COMMAND ${CMAKE_COMMAND} -DMIVO=$<TARGET_FILE:mivo> -DSOURCE=${CMAKE_SOURCE_DIR}
          -DWORK=${CMAKE_BINARY_DIR}/guide-work -DOUTPUT=${CMAKE_BINARY_DIR}/guide
          -P ${CMAKE_SOURCE_DIR}/cmake/build-guide.cmake
  DEPENDS mivo ${GUIDE_SOURCES} ${CMAKE_SOURCE_DIR}/vocabulary/packages.lisp ${CMAKE_SOURCE_DIR}/cmake/build-guide.cmake
  COMMENT "Building the guide"
  VERBATIM)
add_custom_target(guide ALL DEPENDS ${CMAKE_BINARY_DIR}/guide/index.html)

include(GNUInstallDirs)
install(TARGETS mivo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES man/mivo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES dist/bash-completion/mivo DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(DIRECTORY ${CMAKE_BINARY_DIR}/guide/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/guide
        PATTERN ".published-by-mivo" EXCLUDE)
install(DIRECTORY dist/systemd dist/nginx DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB: the dependencies are those dpkg-shlibdeps finds the binary
# linked with (Debian's dpkg-dev).
set(CPACK_PACKAGE_NAME mivo)
set(CPACK_PACKAGE_VENDOR "mivo")
set(CPACK_PACKAGE_CONTACT "mivo's developers <mivo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal web server and static site builder with pages in Common Lisp")
set(CPACK_PACKAGE_DESCRIPTION
    "mivo serves a directory tree over HTTP and builds its pages, Common Lisp files that compute HTML, when they are stale; it also builds whole trees and publishes a copy to put on a web server.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
