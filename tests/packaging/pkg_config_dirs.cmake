# morvane.pc written for each kind of library folder, placed where it is
# installed under a root that stands for a staged or moved prefix: pkg-config
# must find the header folder and the library folder under that root.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P pkg_config_dirs.cmake
include("${SOURCE_DIR}/cmake/MorvanePkgConfig.cmake")
set(PROJECT_DESCRIPTION "test")
set(PROJECT_VERSION "0.0.0")
set(root "${WORK_DIR}/root")
file(REMOVE_RECURSE "${WORK_DIR}")

# libdir, includedir, expected libdir and includedir as pkg-config reports them
set(cases
  "lib|include|${root}/lib|${root}/include"
  "lib64|include|${root}/lib64|${root}/include"
  "lib/x86_64-linux-gnu|include|${root}/lib/x86_64-linux-gnu|${root}/include"
  "lib/x86_64-linux-gnu|/opt/morvane/include|${root}/lib/x86_64-linux-gnu|/opt/morvane/include"
  "${root}/abs/lib|include|${root}/abs/lib|/usr/include")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 libdir)
  list(GET fields 1 includedir)
  list(GET fields 2 want_libdir)
  list(GET fields 3 want_includedir)
  morvane_pkg_config_dirs("${libdir}" "${includedir}" "/usr")
  if(IS_ABSOLUTE "${libdir}")
    set(pc_dir "${libdir}/pkgconfig")
  else()
    set(pc_dir "${root}/${libdir}/pkgconfig")
  endif()
  configure_file("${SOURCE_DIR}/cmake/morvane.pc.in" "${pc_dir}/morvane.pc" @ONLY)
  foreach(variable libdir includedir)
    set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
    execute_process(COMMAND pkg-config --variable=${variable} morvane
      RESULT_VARIABLE status OUTPUT_VARIABLE got OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(got)
      file(REAL_PATH "${got}" got)
    endif()
    if(NOT status EQUAL 0 OR NOT got STREQUAL "${want_${variable}}")
      message(SEND_ERROR "libdir '${libdir}', includedir '${includedir}': ${variable} is '${got}', expected '${want_${variable}}'")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${root}")
endforeach()

# Written for the system prefix (MORVANE_PC_RELOCATABLE off, the packages):
# absolute folders, so that --cflags gives the plain -I/usr/include, and a
# staged copy is read through PKG_CONFIG_SYSROOT_DIR.
set(MORVANE_PC_RELOCATABLE OFF)
morvane_pkg_config_dirs("lib/x86_64-linux-gnu" "include" "/usr")
set(pc_dir "${root}/usr/lib/x86_64-linux-gnu/pkgconfig")
configure_file("${SOURCE_DIR}/cmake/morvane.pc.in" "${pc_dir}/morvane.pc" @ONLY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
set(ENV{PKG_CONFIG_ALLOW_SYSTEM_CFLAGS} 1)
foreach(sysroot "" "${root}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${sysroot}")
  execute_process(COMMAND pkg-config --cflags morvane
    OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND pkg-config --variable=libdir morvane
    OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT cflags STREQUAL "-I${sysroot}/usr/include" OR
     NOT libdir STREQUAL "${sysroot}/usr/lib/x86_64-linux-gnu")
    message(SEND_ERROR "system prefix, sysroot '${sysroot}': --cflags '${cflags}', libdir '${libdir}'")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
unset(ENV{PKG_CONFIG_ALLOW_SYSTEM_CFLAGS})

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "${failures} pkg-config folders wrong")
endif()
