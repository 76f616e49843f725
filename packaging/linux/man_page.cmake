# Makes a program's manual page from its --help text with help2man, gzipped as Debian ships it.
#   cmake -DHELP2MAN=<help2man> -DPROGRAM=<program> -DNAME=<one-line summary> -DVERSION=<x.y.z>
#         -DOUTPUT=<dir>/<program>.1.gz -P man_page.cmake
# The help text is read once and given to help2man in the shape it parses:
# - further usage lines, aligned under the first one, become "  or: " lines (they belong in
#   SYNOPSIS, not in the description);
# - an option whose text (in lower case, as all of them start) follows its name after a single
#   space gets a second one (help2man takes everything up to two spaces as the option's name).
cmake_minimum_required(VERSION 3.25)
foreach(var HELP2MAN PROGRAM NAME VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
get_filename_component(program_name "${PROGRAM}" NAME)

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(shaped "")
set(in_usage FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Usage: ")
    set(in_usage TRUE)
  elseif(in_usage AND line MATCHES "^ +(${program_name}( .*)?)$")
    set(line "  or: ${CMAKE_MATCH_1}")
  else()
    set(in_usage FALSE)
    if(line MATCHES "^( +-[^ ]+(, -[^ ]+)*( [A-Z][A-Z_]*)?) ([a-z].*)$")
      set(line "${CMAKE_MATCH_1}  ${CMAKE_MATCH_4}")
    endif()
  endif()
  string(APPEND shaped "${line}\n")
endforeach()
string(REGEX REPLACE "\n$" "" shaped "${shaped}")

# help2man runs a program: one that prints the shaped text, under the program's own name.
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(work "${out_dir}/${program_name}.help2man")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/help.txt" "${shaped}")
file(WRITE "${work}/${program_name}" "#!/bin/sh\nexec cat '${work}/help.txt'\n")
file(CHMOD "${work}/${program_name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${NAME}" "--version-string=${VERSION}"
                        --output=${page} "${work}/${program_name}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${program_name} (${rc})")
endif()
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed (${rc})")
endif()
file(REMOVE_RECURSE "${work}")
