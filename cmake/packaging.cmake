# Installing and packaging: the programs, their manual pages and documents,
# the example and the nightly wrappers, and a Debian package with `make
# package`. Included from the top CMakeLists.txt once the programs are
# defined.
include(GNUInstallDirs)
install(TARGETS areareap sqcheck sqrepair RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(TARGETS areareap-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # Manual pages and the changelog go out compressed, as Debian wants them
  # (gzip -n: no name or time in the file, so the same page gives the same bytes).
  set(AREAREAP_MANUAL_PAGES areareap sqcheck sqrepair areareap-batch)
  set(AREAREAP_COMPRESSED)
  foreach(page ${AREAREAP_MANUAL_PAGES})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
      DEPENDS doc/${page}.1 VERBATIM)
    list(APPEND AREAREAP_COMPRESSED ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DEPENDS doc/changelog VERBATIM)
  list(APPEND AREAREAP_COMPRESSED ${CMAKE_BINARY_DIR}/doc/changelog.gz)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/README.md.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/README.md > ${CMAKE_BINARY_DIR}/doc/README.md.gz
    DEPENDS README.md VERBATIM)
  list(APPEND AREAREAP_COMPRESSED ${CMAKE_BINARY_DIR}/doc/README.md.gz)
  install(FILES doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
    ${CMAKE_BINARY_DIR}/doc/README.md.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/areareap)
  install(FILES example/squish.cfg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/areareap/examples)
  # The nightly run for cron, which finds the programs in ../../bin from
  # where it is installed; its Windows twin beside it.
  install(PROGRAMS example/nightly.sh DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/areareap)
  install(FILES example/nightly.cmd DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/areareap)
  add_custom_target(compressed_docs ALL DEPENDS ${AREAREAP_COMPRESSED})
endif()

# Installing and packaging take what was built (`make install` and `make
# package` build the programs first), never the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# `make package`: a Debian package whose dependencies dpkg-shlibdeps works out.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME areareap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's Maintainer field: set it for a real build with
# -DAREAREAP_MAINTAINER="Name <address>".
set(AREAREAP_MAINTAINER "areareap developers <areareap@example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${AREAREAP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${AREAREAP_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "check Squish echo areas and batch the bad ones for deletion")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "areareap reads a Squish configuration file, has a check program examine\n\
every echo area stored in Squish format, hands the failing areas to a fix\n\
program, appends a dated record to an activity log and writes a batch file\n\
of del lines for the areas that could not be repaired. It never deletes a\n\
message base itself. sqcheck, a strict checker of Squish message bases, is\n\
its check program, and sqrepair, which salvages a damaged base and keeps\n\
every readable message, its fix program.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
