# One-way includes between the rooms of the back end (src/<room>/...), and one-way imports between
# those of the main window's page (web/src/<room>/..., see web_layers.cmake).
#
# Rooms come in levels, lowest first. A file may include a header of its own room or of a room
# on a lower level; never one of a room on its own level or above. Includes that name no room of
# src/ (system, Qt, generated headers such as build_config.h) are not looked at.
#
# Run: cmake -DSOURCE_DIR=<checkout> -P tests/layering/check_layers.cmake
# Exit status is non-zero, with one line per offending include or import, when one runs upwards.

cmake_minimum_required(VERSION 3.25)

set(levels
  "base"                                  # vocabulary: logging, Locked<T>, wire, dispatcher, app handle
  "platform"                              # OS services behind plain headers
  "audio typing hotkey overlay tray"      # features; none of them includes another
  "transcribe"                            # types what it receives with typing/
  "doctor"                                # the self-check: asks features and platform
  "shell"                                 # the Qt window shell
  "app"                                   # composition: start-up, AppState, the command catalogue
)

# Includes allowed against the order, each "<file including> <header included>". None today; a
# line that no longer matches an include fails the check too, so the list only ever shrinks.
set(exceptions
)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -P check_layers.cmake")
endif()

# For levels given lowest first (the rooms of one level separated by spaces): sets <prefix><room>
# to each room's level, and `out_rooms` to every room, in the caller's scope.
function(index_levels prefix out_rooms)
  set(rooms "")
  set(index 0)
  foreach(level IN LISTS ARGN)
    set(level_rooms "${level}")
    separate_arguments(level_rooms)
    foreach(room IN LISTS level_rooms)
      set(${prefix}${room} ${index} PARENT_SCOPE)
      list(APPEND rooms ${room})
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_rooms} "${rooms}" PARENT_SCOPE)
endfunction()

index_levels(level_of_ known_rooms ${levels})

file(GLOB room_dirs LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*")
set(failures "")
foreach(dir IN LISTS room_dirs)
  if(IS_DIRECTORY "${SOURCE_DIR}/src/${dir}" AND NOT dir IN_LIST known_rooms)
    list(APPEND failures "src/${dir}/ is a room without a level: add it to the levels of this check")
  endif()
endforeach()

set(used_exceptions "")
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.mm")
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^src/([^/]+)/" _ "${source}")
  set(room "${CMAKE_MATCH_1}")
  if(room STREQUAL "" OR NOT DEFINED level_of_${room})
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS include_lines)
    string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
    set(header "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^([^/]+)/" _ "${header}")
    set(target_room "${CMAKE_MATCH_1}")
    if(target_room STREQUAL "" OR target_room STREQUAL room OR NOT DEFINED level_of_${target_room})
      continue()
    endif()
    if(level_of_${target_room} LESS level_of_${room})
      continue()
    endif()
    set(pair "${source} ${header}")
    if(pair IN_LIST exceptions)
      list(APPEND used_exceptions "${pair}")
      continue()
    endif()
    list(APPEND failures "${source} includes ${header}: ${target_room}/ is not below ${room}/")
  endforeach()
endforeach()

foreach(pair IN LISTS exceptions)
  if(NOT pair IN_LIST used_exceptions)
    list(APPEND failures "exception \"${pair}\" matches no include any more: take it off the list")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/web_layers.cmake")

if(failures)
  list(LENGTH failures count)
  foreach(failure IN LISTS failures)
    message("${failure}")
  endforeach()
  message(FATAL_ERROR "${count} problem(s) with the one-way order of rooms")
endif()
list(LENGTH exceptions count)
message(STATUS "includes and imports run one way (${count} known exceptions)")
