# Writes help2man's include file for the command's manual page: the EXIT
# STATUS table and the EXAMPLES taken from docs/cli.md, so that the page and
# the reference cannot differ, in the template's other sections.
#
#   cmake -DDOC=docs/cli.md -DTEMPLATE=cli/morvane.h2m.in -DOUT=FILE
#         -DDOCDIR=DIR -DCOMPLETIONDIR=DIR -P MorvaneManSections.cmake

# Text for roff: backslashes and minus signs escaped, Markdown's code marks
# dropped, and a line that would start with a control character guarded.
function(roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "`" "" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One list element a line. A CMake list splits at every ";" and not inside
# square brackets, and the reference has both ("[0 0 0 0]", "(0, 75 000]",
# "...; no core"): they stand as placeholders until a line is used.
file(READ "${DOC}" text)
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(examples "")
set(in_examples OFF)
set(examples_done OFF)
set(exit_status "")
set(in_exit OFF)
foreach(line IN LISTS lines)
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(REPLACE "<open>" "[" line "${line}")
  string(REPLACE "<close>" "]" line "${line}")
  if(NOT examples_done)
    if(in_examples)
      if(line MATCHES "^```")
        set(examples_done ON)
      else()
        string(APPEND examples "${line}\n")
      endif()
    elseif(line MATCHES "^```sh")
      set(in_examples ON)
    endif()
  endif()
  if(line MATCHES "^## ")
    if(line STREQUAL "## Exit codes")
      set(in_exit ON)
    else()
      set(in_exit OFF)
    endif()
  elseif(in_exit AND line MATCHES "^\\| ([0-9]+) \\| (.*) \\|$")
    roff("${CMAKE_MATCH_2}" meaning)
    string(APPEND exit_status ".TP\n${CMAKE_MATCH_1}\n${meaning}\n")
  endif()
endforeach()
if(examples STREQUAL "" OR exit_status STREQUAL "")
  message(FATAL_ERROR "${DOC}: no examples block or no exit code table")
endif()
string(REGEX REPLACE "\n$" "" examples "${examples}")
string(REGEX REPLACE "\n$" "" exit_status "${exit_status}")
roff("${examples}" EXAMPLES)
set(EXIT_STATUS "${exit_status}")
configure_file("${TEMPLATE}" "${OUT}" @ONLY)
