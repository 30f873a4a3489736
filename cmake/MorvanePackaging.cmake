# Debian packages with CPack (`cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr), one per install component:
#
#   | package            | component | holds                                          |
#   |--------------------|-----------|------------------------------------------------|
#   | libmorvaneN        | runtime   | libmorvane.so.N and its version, symbols file  |
#   | libmorvane-dev     | dev       | headers, libmorvane.so, morvane.pc, CMake files |
#   | morvane            | cli       | the command and its manual page                |
#
# N is the SONAME number, the major version, so that two majors can be
# installed side by side. Every package carries the copyright file and the
# changelog in share/doc/<package>, as Debian requires of each.
if(WIN32 OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

set(MORVANE_PACKAGE_MAINTAINER "Morvane maintainers <maintainers@morvane.example.org>"
  CACHE STRING "Maintainer field of the Debian packages")
set(MORVANE_RUNTIME_PACKAGE "libmorvane${PROJECT_VERSION_MAJOR}")
set(MORVANE_DEV_PACKAGE "libmorvane-dev")
set(MORVANE_CLI_PACKAGE "morvane")

# The changelog date honours SOURCE_DATE_EPOCH, for reproducible packages.
string(TIMESTAMP MORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debian_dir "${PROJECT_BINARY_DIR}/debian")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${debian_dir}/changelog" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/symbols.in" "${debian_dir}/symbols" @ONLY)
file(WRITE "${debian_dir}/triggers" "activate-noawait ldconfig\n")
# gzip -n: no name or time stamp inside the compressed changelog.
execute_process(COMMAND gzip -9nc "${debian_dir}/changelog"
  OUTPUT_FILE "${debian_dir}/changelog.gz" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${debian_dir}/changelog")
endif()
# The command's package only where the command is built.
set(components runtime dev)
if(TARGET morvane_cli)
  list(APPEND components cli)
endif()
foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${debian_dir}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${MORVANE_${upper}_PACKAGE}"
    COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VENDOR "The Morvane developers")
set(CPACK_PACKAGE_CONTACT "${MORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for the package that holds a shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Each component's description starts with its own synopsis line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${MORVANE_RUNTIME_PACKAGE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${debian_dir}/symbols;${debian_dir}/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "binarization of scanned forms and tables - shared library
Morvane turns 8-bit grayscale scans of printed forms and tables into exact
1-bit black-and-white images: it finds the table's ruled lines and tinted
cells, marks stroke edges and thresholds the page block by block.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "${MORVANE_DEV_PACKAGE}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_MULTIARCH same)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "binarization of scanned forms and tables - development files
Morvane turns 8-bit grayscale scans of printed forms and tables into exact
1-bit black-and-white images.
.
This package holds the header, the pkg-config file and the CMake package
(find_package(Morvane), target Morvane::morvane).")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME "${MORVANE_CLI_PACKAGE}")
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_CLI_DESCRIPTION
  "binarization of scanned forms and tables - command
Morvane turns 8-bit grayscale scans of printed forms and tables into exact
1-bit black-and-white images.
.
This package holds the morvane command, which reads PNG, TIFF, JPEG and PNM
files and writes 1-bit PNG, Group 4 TIFF or PBM.")

include(CPack)
