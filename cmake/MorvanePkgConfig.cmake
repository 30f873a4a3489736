# The variables of morvane.pc. The file finds its prefix from its own place
# (${pcfiledir}), so that an installed tree can be moved, staged with DESTDIR
# or unpacked from a package and still point at its own header; the number
# of "/.." steps follows the library folder, which is one level on most
# systems and two on multiarch ones (lib/x86_64-linux-gnu). An absolute
# library or include folder is written as it is, with an absolute prefix.
#
#
# A build for the system prefix /usr (the Debian packages) writes absolute
# folders instead: the files have one place there, and pkg-config then prints
# the plain -I/usr/include (or nothing, as for every system folder) rather
# than a path through pkgconfig/../../... A staged copy of such a tree is
# read with PKG_CONFIG_SYSROOT_DIR. MORVANE_PC_RELOCATABLE chooses either way.
#
# morvane_pkg_config_dirs(<libdir> <includedir> <install prefix>) sets
# MORVANE_PC_PREFIX, MORVANE_PC_LIBDIR and MORVANE_PC_INCLUDEDIR.
if(DEFINED CMAKE_INSTALL_PREFIX AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(relocatable_default OFF)
else()
  set(relocatable_default ON)
endif()
option(MORVANE_PC_RELOCATABLE
  "morvane.pc finds its prefix from its own place (off: absolute folders)" ${relocatable_default})
unset(relocatable_default)

function(morvane_pkg_config_dirs libdir includedir install_prefix)
  if(DEFINED MORVANE_PC_RELOCATABLE AND NOT MORVANE_PC_RELOCATABLE)
    set(prefix "${install_prefix}")
    if(IS_ABSOLUTE "${libdir}")
      set(pc_libdir "${libdir}")
    else()
      set(pc_libdir "\${prefix}/${libdir}")
    endif()
  elseif(IS_ABSOLUTE "${libdir}")
    set(prefix "${install_prefix}")
    set(pc_libdir "${libdir}")
  else()
    # Climb from <prefix>/<libdir>/pkgconfig back to <prefix>.
    file(RELATIVE_PATH up "/prefix/${libdir}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(prefix "\${pcfiledir}/${up}")
    set(pc_libdir "\${prefix}/${libdir}")
  endif()
  if(IS_ABSOLUTE "${includedir}")
    set(pc_includedir "${includedir}")
  else()
    set(pc_includedir "\${prefix}/${includedir}")
  endif()
  set(MORVANE_PC_PREFIX "${prefix}" PARENT_SCOPE)
  set(MORVANE_PC_LIBDIR "${pc_libdir}" PARENT_SCOPE)
  set(MORVANE_PC_INCLUDEDIR "${pc_includedir}" PARENT_SCOPE)
endfunction()
