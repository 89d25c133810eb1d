# The Debian package, built from an installed tree by `cpack -G DEB` in the
# build directory. Everything is installed with relative destinations, so the
# package's /usr prefix needs nothing of its own.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillpost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "Quillpost maintainers <maintainers@quillpost.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# What every install gets (Unspecified: CMake's component of the rules that
# name none) and the files that only a Debian package carries
# (doc/CMakeLists.txt), in the one package.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME quillpost)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary above is the first line of the package's description; this is
# the long text below it, in lines of at most 80 columns as Debian asks.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Quillpost reads a conference's configuration file, lists the article texts"
  "that match its wildcard, orders them by date and writes three news files for"
  "the bulletin board: one framed with code page 437 box drawing, one in plain"
  "ASCII and one with ANSI colours. It runs from a terminal, where it shows its"
  "progress, or without one from cron, a systemd timer or a BBS event.")
# Library dependencies are read from the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

find_program(QUILLPOST_DPKG dpkg)
if(QUILLPOST_DPKG)
  execute_process(COMMAND ${QUILLPOST_DPKG} --print-architecture
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

include(CPack)
