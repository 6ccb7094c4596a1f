# Fails when a file includes a header of a folder its layer may not depend on. Run by CTest:
#   cmake -DSOURCE_DIR=<repository> -P check-layers.cmake
#
# Each folder and the folders of ours it may include from, besides its own and text/ (the text
# helpers, allowed for all). db/internal/ is private to db/ (and to the tests of db/). The companion
# uses the year change's count of the rows not on the first day of the year, its check before the rename.
# The script's file and its place (scriptfile/) are for those that write or read it; the bench's copy
# of the program gives its windows the program's title (app/) and expects its closing message, which
# names the script's folder (scriptfile/).
set(allowed_app        ui rules)
set(allowed_ui         yearchange db rules scriptfile)
set(allowed_yearchange db rules scriptfile)
set(allowed_companion  db rules scriptfile yearchange)
set(allowed_db)
set(allowed_rules)
set(allowed_scriptfile)
set(allowed_text)
# The stand-in's folders, each a job, from the bytes on the wire up to the program that serves them.
set(allowed_standin)
set(allowed_standin/wire)
set(allowed_standin/language  standin/wire)
set(allowed_standin/catalogue standin/language standin/wire)
set(allowed_standin/login     standin/catalogue standin/wire)
set(allowed_standin/sessions  standin/login standin/catalogue standin/language standin/wire)
set(allowed_standin/program   standin/sessions standin/login standin/catalogue standin/language standin/wire)
set(allowed_devtools   db rules)
set(allowed_bench      app ui db rules scriptfile)
set(allowed_tests      app ui yearchange companion db rules scriptfile standin devtools tests)
set(layers app ui yearchange companion db rules scriptfile text standin standin/wire standin/language
           standin/catalogue standin/login standin/sessions standin/program devtools bench tests)

cmake_minimum_required(VERSION 3.21)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# The layer of a path: the longest layer its folders begin with ("standin/wire/Wire.h": standin/wire).
function(layer_of path result)
  set(found "")
  foreach(candidate ${layers})
    string(LENGTH "${candidate}" length)
    string(LENGTH "${found}" longest)
    if(path MATCHES "^${candidate}/" AND length GREATER longest)
      set(found ${candidate})
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

# A layer may include from itself, from text/ and from what the table allows it; a folder of the
# tests may include anything of a folder below "tests" in the table, sub-folders included.
set(broken 0)
foreach(top app ui yearchange companion db rules scriptfile text standin devtools bench tests)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.cpp)
  foreach(file ${files})
    layer_of(${file} layer)
    set(may ${layer} text ${allowed_${layer}})
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      layer_of(${header} folder)
      if(NOT header MATCHES "/" OR folder STREQUAL "")
        continue()  # a header beside the file, or generated (ui_*.h, *.moc)
      endif()
      string(REGEX MATCH "^[^/]+" topFolder "${folder}")
      if(NOT folder IN_LIST may AND NOT (layer STREQUAL "tests" AND topFolder IN_LIST may))
        message(SEND_ERROR "${file}: ${layer}/ may not include \"${header}\" (it may include from: ${may})")
        math(EXPR broken "${broken} + 1")
      elseif(header MATCHES "^db/internal/" AND NOT file MATCHES "^(db|tests/db)/")
        message(SEND_ERROR "${file}: \"${header}\" is private to db/")
        math(EXPR broken "${broken} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
# A folder of ours (one the build enters) that the table does not know would escape the check.
file(GLOB top RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*/CMakeLists.txt)
foreach(entry ${top})
  get_filename_component(folder ${entry} DIRECTORY)
  if(NOT folder IN_LIST layers)
    message(SEND_ERROR "${folder}/ is built but has no place in the table of layers")
    math(EXPR broken "${broken} + 1")
  endif()
endforeach()
if(broken GREATER 0)
  message(FATAL_ERROR "${broken} include(s) outside the layers")
endif()
message(STATUS "every include stays inside its layer")
