# Debian packages with CPack (`cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr), one per install component:
#
#   | package            | component | holds                                          |
#   |--------------------|-----------|------------------------------------------------|
#   | libmorvaneN        | runtime   | libmorvane.so.N and its version, symbols file  |
#   | libmorvane-dev     | dev       | headers, libmorvane.so, morvane.pc, CMake files |
#   | morvane            | cli       | the command, its manual page, docs/cli.md      |
#
# N is the SONAME number, the major version, so that two majors can be
# installed side by side. Every package carries the copyright file, the
# Debian changelog, the project's CHANGELOG.md and the third-party notices
# in share/doc/<package>; libmorvane-dev also the C example. Each package
# with a binary gets a -dbgsym package of its debug information (.ddeb),
# taken out of the binaries by build ID, as debhelper does: build with -g
# (the packaging suite takes Debian's flags from dpkg-buildflags).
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
# The trigger above runs ldconfig once for every package that installs a
# library. cpack also writes a postinst and postrm that call it directly,
# which lintian reports; finish_packages.sh, run after cpack, drops them,
# takes the compiler's .comment out of the binaries and completes the
# -dbgsym packages as debhelper makes them.
set(CPACK_MORVANE_DEBIAN_DIR "${CMAKE_CURRENT_LIST_DIR}/debian")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian/finish_packages.cmake")
# Documentation over 4 KiB is compressed, as dh_compress does; gzip -n: no
# name or time stamp inside, so that the packages are reproducible.
function(morvane_gzip_doc source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${debian_dir}/${target}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
endfunction()
morvane_gzip_doc("${debian_dir}/changelog" changelog.gz)
morvane_gzip_doc("${PROJECT_SOURCE_DIR}/CHANGELOG.md" CHANGELOG.md.gz)
morvane_gzip_doc("${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES" THIRD_PARTY_NOTICES.gz)
morvane_gzip_doc("${PROJECT_SOURCE_DIR}/docs/cli.md" cli.md.gz)
# The command's package only where the command is built.
set(components runtime dev)
if(TARGET morvane_cli)
  list(APPEND components cli)
endif()
foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/debian/copyright" "${debian_dir}/changelog.gz"
    "${debian_dir}/CHANGELOG.md.gz" "${debian_dir}/THIRD_PARTY_NOTICES.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${MORVANE_${upper}_PACKAGE}"
    COMPONENT ${component})
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/examples/binarize_pgm.c"
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${MORVANE_DEV_PACKAGE}/examples" COMPONENT dev)
if(TARGET morvane_cli)
  install(FILES "${debian_dir}/cli.md.gz"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${MORVANE_CLI_PACKAGE}" COMPONENT cli)
endif()

set(CPACK_PACKAGE_NAME morvane)
set(CPACK_PACKAGE_VENDOR "The Morvane developers")
set(CPACK_PACKAGE_CONTACT "${MORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RPM_PACKAGE_LICENSE "MIT")
# Binaries are left whole for cpack's -dbgsym step, which moves their debug
# information out and strips them (objcopy --strip-unneeded).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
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
This package holds the header, the pkg-config file, the CMake package
(find_package(Morvane), target Morvane::morvane) and a C example.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME "${MORVANE_CLI_PACKAGE}")
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_CLI_DESCRIPTION
  "binarization of scanned forms and tables - command
Morvane turns 8-bit grayscale scans of printed forms and tables into exact
1-bit black-and-white images.
.
This package holds the morvane command, which reads PNG, TIFF, JPEG, PDF,
WebP and PNM (PBM, PGM, PPM) files and writes 1-bit PNG, Group 4 TIFF,
Group 4 PDF or PBM.")

include(CPack)
