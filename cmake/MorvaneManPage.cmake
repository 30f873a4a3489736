# The command's manual page, made at build time by help2man from what
# `morvane --help` and `morvane --version` print, so that it can never
# describe other options than the command has, with the sections --help
# does not give (EXIT STATUS, EXAMPLES, ENVIRONMENT, FILES, SEE ALSO) from
# a template whose exit status table and examples are taken from the
# command's reference (MorvaneManSections.cmake). Installed compressed (as
# Debian ships manual pages) to share/man/man1 with the command.
#
# morvane_add_man_page(<command target> <one-line description>
#                      SECTIONS <help2man include template> REFERENCE <Markdown file>)
option(MORVANE_BUILD_MAN "Make the command's manual page with help2man" ON)

function(morvane_add_man_page target description)
  cmake_parse_arguments(PARSE_ARGV 2 man "" "SECTIONS;REFERENCE" "")
  # Not in sanitizer builds, which are never installed: the page would be
  # made by running the instrumented command.
  if(NOT MORVANE_BUILD_MAN OR CMAKE_CROSSCOMPILING OR MORVANE_SANITIZE OR MORVANE_TSAN)
    return()
  endif()
  find_program(MORVANE_HELP2MAN help2man)
  find_program(MORVANE_GZIP gzip)
  if(NOT MORVANE_HELP2MAN OR NOT MORVANE_GZIP)
    message(STATUS "Manual page: skipped (help2man not found; Debian package help2man)")
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  set(page "${PROJECT_BINARY_DIR}/man/${name}.1")
  set(sections "${PROJECT_BINARY_DIR}/man/${name}.h2m")
  # gzip -n: no name or time stamp inside, so that the page is reproducible.
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
    COMMAND ${CMAKE_COMMAND} "-DDOC=${man_REFERENCE}" "-DTEMPLATE=${man_SECTIONS}"
            "-DOUT=${sections}" "-DDOCDIR=${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/${name}"
            "-DCOMPLETIONDIR=${CMAKE_INSTALL_FULL_DATADIR}/bash-completion/completions"
            -P "${PROJECT_SOURCE_DIR}/cmake/MorvaneManSections.cmake"
    COMMAND "${MORVANE_HELP2MAN}" --no-info --no-discard-stderr
            "--name=${description}" "--include=${sections}" --output "${page}"
            "$<TARGET_FILE:${target}>"
    COMMAND "${MORVANE_GZIP}" -9nf "${page}"
    DEPENDS ${target} "${man_SECTIONS}" "${man_REFERENCE}"
            "${PROJECT_SOURCE_DIR}/cmake/MorvaneManSections.cmake"
    COMMENT "Making the manual page ${name}.1 with help2man"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS "${page}.gz")
  install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT cli)
endfunction()
