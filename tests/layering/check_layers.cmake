# One-way includes between the rooms of the back end (src/<room>/...), and one-way imports between
# those of the main window's page (web/src/<room>/..., see web_layers.cmake).
#
# Rooms come in levels, lowest first. A file may include a header of its own room or of a room
# on a lower level; never one of a room on its own level or above. Includes that name no room of
# src/ (system, Qt, generated headers such as build_config.h) are not looked at.
#
# Inside a room the files stand in an order too: a source and its header (shell.cpp, shell.h) are
# one unit, and no unit may reach itself again through the includes of its room (shell.cpp
# including window_placement.h while window_placement.cpp includes a header that includes
# shell.h), so that a reader, and the start-up, run through each file of a room once.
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
set(units "")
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
    if(target_room STREQUAL room)
      # An include inside the room: an edge between units, for the loop search below.
      string(REGEX REPLACE "\\.[^./]*$" "" unit "${source}")
      string(REGEX REPLACE "\\.[^./]*$" "" target_unit "src/${header}")
      if(NOT unit STREQUAL target_unit AND EXISTS "${SOURCE_DIR}/src/${header}")
        list(APPEND units "${unit}" "${target_unit}")
        list(APPEND unit_edges_${unit} "${target_unit}")
        list(APPEND unit_why_${unit} "${source} includes ${header}")
      endif()
      continue()
    endif()
    if(target_room STREQUAL "" OR NOT DEFINED level_of_${target_room})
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

# Units on a loop are what is left once every unit that includes nothing left, and every unit that
# nothing left includes, has been taken away, again and again.
list(REMOVE_DUPLICATES units)
set(left ${units})
set(changed TRUE)
while(changed)
  set(changed FALSE)
  set(keep "")
  foreach(unit IN LISTS left)
    set(out FALSE)
    set(in FALSE)
    foreach(other IN LISTS left)
      if(other IN_LIST unit_edges_${unit})
        set(out TRUE)
      endif()
      if(unit IN_LIST unit_edges_${other})
        set(in TRUE)
      endif()
    endforeach()
    if(out AND in)
      list(APPEND keep "${unit}")
    else()
      set(changed TRUE)
    endif()
  endforeach()
  set(left ${keep})
endwhile()
# Whether `to` can be reached from `from` through the includes among the units left.
function(unit_reaches from to out)
  set(seen "${from}")
  set(queue "${from}")
  while(queue)
    list(POP_FRONT queue unit)
    foreach(next IN LISTS unit_edges_${unit})
      if(next STREQUAL to)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
      if(next IN_LIST left AND NOT next IN_LIST seen)
        list(APPEND seen "${next}")
        list(APPEND queue "${next}")
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()
foreach(unit IN LISTS left)
  list(LENGTH unit_edges_${unit} count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET unit_edges_${unit} ${i} target_unit)
    if(NOT target_unit IN_LIST left)
      continue()
    endif()
    unit_reaches("${target_unit}" "${unit}" back)
    if(back)
      list(GET unit_why_${unit} ${i} why)
      string(REGEX MATCH "^src/([^/]+)/" _ "${unit}")
      list(APPEND failures "${why}, which leads back to ${unit}: a loop of includes inside ${CMAKE_MATCH_1}/")
    endif()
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
