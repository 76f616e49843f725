# One-way imports between the rooms of the main window's page (web/src), included by
# check_layers.cmake; it adds to that script's `failures`.
#
# A room is a folder of web/src, or one of the files at its top (named without the extension). A
# file may import from its own room or from a room on a lower level; never from one on its own
# level or above. Screens and dialogs see only the controller: the rooms of `screen_rooms` may not
# import from a room beneath the controller (the back end, the session, the service's API), except
# for stylesheets. Only relative imports ('./x', '../x') are looked at; packages are not rooms.

set(web_levels
  "styles"                     # stylesheets, imported for their effect
  "bridge api"                 # window.velmora, typed; the service's HTTP API
  "backend"                    # every command, event and plugin spelled once
  "session"                    # the session token as single operations
  "controller"                 # framework-free, everything injected
  "ui"                         # widgets and hooks the screens share
  "dialogs"                    # the dashboard's dialogs and notices
  "auth dashboard screens"     # the screens; none of them imports another
  "App"                        # which screen the controller asks for
  "main"                       # the page's start: the real controller and the app
)
set(screen_rooms ui dialogs auth dashboard screens App)

set(web_src "${SOURCE_DIR}/web/src")

index_levels(web_level_of_ web_known_rooms ${web_levels})
set(controller_level ${web_level_of_controller})

# The room of a path relative to web/src: its first folder, else the file's name without extension.
function(web_room_of relative out)
  if(relative MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "\\.[^.]*$" "" name "${relative}")
    set(${out} "${name}" PARENT_SCOPE)
  endif()
endfunction()

# A room as messages name it: "api/" for a folder, "backend" for a file.
function(web_room_name room out)
  if(IS_DIRECTORY "${web_src}/${room}")
    set(${out} "${room}/" PARENT_SCOPE)
  else()
    set(${out} "${room}" PARENT_SCOPE)
  endif()
endfunction()

if(IS_DIRECTORY "${web_src}")
  file(GLOB web_entries LIST_DIRECTORIES true RELATIVE "${web_src}" "${web_src}/*")
  foreach(entry IN LISTS web_entries)
    if(NOT IS_DIRECTORY "${web_src}/${entry}" AND NOT entry MATCHES "\\.(ts|tsx)$")
      continue()
    endif()
    web_room_of("${entry}" room)
    if(NOT room IN_LIST web_known_rooms)
      list(APPEND failures "web/src/${entry} is a room without a level: add it to the levels in web_layers.cmake")
    endif()
  endforeach()

  file(GLOB_RECURSE web_sources RELATIVE "${web_src}" "${web_src}/*.ts" "${web_src}/*.tsx")
  list(SORT web_sources)
  foreach(source IN LISTS web_sources)
    web_room_of("${source}" room)
    if(NOT DEFINED web_level_of_${room})
      continue()
    endif()
    get_filename_component(source_dir "${web_src}/${source}" DIRECTORY)
    # Every line naming a relative module: `from './x'`, `import './x.css'`, `import('./x')`.
    file(STRINGS "${web_src}/${source}" import_lines REGEX "(from|import)[ \t]*\\(?[ \t]*['\"]\\.")
    foreach(line IN LISTS import_lines)
      string(REGEX MATCHALL "(from|import)[ \t]*\\(?[ \t]*['\"]\\.[^'\"]*['\"]" references "${line}")
      foreach(reference IN LISTS references)
        string(REGEX REPLACE "^.*['\"](\\.[^'\"]*)['\"]$" "\\1" module "${reference}")
        cmake_path(ABSOLUTE_PATH module BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE target)
        cmake_path(IS_PREFIX web_src "${target}" NORMALIZE inside)
        if(NOT inside)
          list(APPEND failures "web/src/${source} imports ${module}: outside web/src")
          continue()
        endif()
        file(RELATIVE_PATH target_relative "${web_src}" "${target}")
        web_room_of("${target_relative}" target_room)
        if(target_room STREQUAL room OR NOT DEFINED web_level_of_${target_room})
          continue()
        endif()
        web_room_name("${room}" room_name)
        web_room_name("${target_room}" target_name)
        if(NOT web_level_of_${target_room} LESS web_level_of_${room})
          list(APPEND failures "web/src/${source} imports ${module}: ${target_name} is not below ${room_name}")
        elseif(room IN_LIST screen_rooms AND web_level_of_${target_room} LESS controller_level
               AND NOT target_room STREQUAL "styles")
          list(APPEND failures
               "web/src/${source} imports ${module}: ${room_name} sees only the controller, not ${target_name}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endif()
