# The layering check fails on what it is there to catch: each case below adds or rewrites one
# offending file in a copy of the tree, runs check_layers.cmake on the copy and expects a failure
# naming it.
#
# Run: cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P tests/layering/check_catches.cmake

cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -P check_catches.cmake")
endif()

set(copy "${WORK_DIR}/layering-tree")
file(REMOVE_RECURSE "${copy}")
file(MAKE_DIRECTORY "${copy}/web")
file(COPY "${SOURCE_DIR}/src" DESTINATION "${copy}")
file(COPY "${SOURCE_DIR}/web/src" DESTINATION "${copy}/web")

set(problems "")

function(run_check out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${copy} -P ${CMAKE_CURRENT_LIST_DIR}/check_layers.cmake
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

run_check(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the unchanged tree does not pass, so no case below would prove anything:\n${output}")
endif()

# One case: `file` (relative to the copy) gets `content`; the check must fail with `expected`.
function(expect_failure file content expected)
  set(path "${copy}/${file}")
  set(existed FALSE)
  if(EXISTS "${path}")
    set(existed TRUE)
    file(READ "${path}" original)
  endif()
  file(WRITE "${path}" "${content}")
  run_check(result output)
  string(FIND "${output}" "${expected}" at)
  if(result EQUAL 0 OR at EQUAL -1)
    set(problems "${problems}\n${file}: expected a failure with \"${expected}\", got (${result}):\n${output}"
        PARENT_SCOPE)
  endif()
  if(existed)
    file(WRITE "${path}" "${original}")
  else()
    file(REMOVE "${path}")
    get_filename_component(folder "${path}" DIRECTORY)
    file(GLOB left "${folder}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${folder}")
    endif()
  endif()
endfunction()

# A screen importing the account client.
expect_failure("web/src/dashboard/Offender.tsx"
  "import { userApi } from '../api/user'\nexport const x = userApi\n"
  "web/src/dashboard/Offender.tsx imports ../api/user: dashboard/ sees only the controller, not api/")
# A dialog reaching the back end, the import spread over lines.
expect_failure("web/src/dialogs/Offender.tsx"
  "import {\n  errorText,\n} from '../backend'\nexport const x = errorText\n"
  "web/src/dialogs/Offender.tsx imports ../backend: dialogs/ sees only the controller, not backend")
# The controller importing a screen (upwards), by a dynamic import.
expect_failure("web/src/controller/offender.ts"
  "export const load = () => import('../dashboard/Dashboard')\n"
  "web/src/controller/offender.ts imports ../dashboard/Dashboard: dashboard/ is not below controller/")
# Two screens of one level.
expect_failure("web/src/screens/Offender.tsx"
  "export { Dashboard } from '../dashboard/Dashboard'\n"
  "web/src/screens/Offender.tsx imports ../dashboard/Dashboard: dashboard/ is not below screens/")
# A new folder nobody placed.
expect_failure("web/src/widgets/Offender.tsx" "export const x = 1\n"
  "web/src/widgets is a room without a level")
# The back end: a base header including the shell.
expect_failure("src/base/offender.h" "#include \"shell/shell.h\"\n"
  "src/base/offender.h includes shell/shell.h: shell/ is not below base/")
# Inside a room: a header the shell's record includes, including that record back.
expect_failure("src/shell/config.h" "#include \"shell/shell.h\"\n"
  "src/shell/config.h includes shell/shell.h, which leads back to src/shell/config: a loop of includes inside shell/")

file(REMOVE_RECURSE "${copy}")
if(problems)
  message(FATAL_ERROR "the layering check let these through:${problems}")
endif()
message(STATUS "the layering check catches every case")
