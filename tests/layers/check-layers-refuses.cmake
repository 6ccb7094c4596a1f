# The check itself: each case is one file in an otherwise empty tree and whether the check must let
# it through. Run by CTest:
#   cmake -DCHECK=<check-layers.cmake> -DWORK_DIR=<an empty folder> -P check-layers-refuses.cmake
#
# file | the header it includes | passes
set(cases
  "standin/wire/Reply.cpp|standin/language/Sql.h|no"
  "standin/wire/Wire.h|standin/catalogue/Catalog.h|no"
  "standin/language/SqliteDialect.cpp|standin/catalogue/CatalogViews.h|no"
  "standin/catalogue/Catalog.h|standin/sessions/LockTable.h|no"
  "standin/login/LoginHandshake.cpp|standin/sessions/Session.h|no"
  "standin/newjob/Thing.cpp|standin/wire/Wire.h|no"
  "db/Connection.cpp|standin/wire/Wire.h|no"
  "standin/sessions/Session.cpp|standin/wire/Wire.h|yes"
  "standin/program/main.cpp|standin/sessions/Session.h|yes"
  "tests/standin/WireTest.cpp|standin/wire/Wire.h|yes"
)

cmake_minimum_required(VERSION 3.21)

set(failures 0)
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 header)
  list(GET parts 2 passes)
  file(REMOVE_RECURSE ${WORK_DIR}/tree)
  file(WRITE ${WORK_DIR}/tree/${file} "#include \"${header}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK_DIR}/tree -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(passes STREQUAL "yes" AND NOT result EQUAL 0)
    message(SEND_ERROR "${file} including ${header} was refused:\n${output}")
    math(EXPR failures "${failures} + 1")
  elseif(passes STREQUAL "no" AND (result EQUAL 0 OR NOT output MATCHES "${file}"))
    message(SEND_ERROR "${file} including ${header} was let through:\n${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR}/tree)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) judged wrongly")
endif()
message(STATUS "every case judged as it must be")
