# Tests of the Windows build run under Wine: every test command goes through the launcher made here,
# which also starts the native stand-in for each run (a Windows program cannot start a Linux one).
# CHANGEYEAR_NATIVE_STANDIN names a tds-standin built for this machine (e.g. build/bin/tds-standin of
# the Linux build); without it, the tests that need a server fail saying so.
set(CHANGEYEAR_NATIVE_STANDIN "" CACHE FILEPATH "tds-standin built for the build machine, for tests under Wine")
set(CHANGEYEAR_WINE_PREFIX "${PROJECT_BINARY_DIR}/wineprefix" CACHE PATH
    "Wine prefix of the tests, unless WINEPREFIX is set when they run")

find_program(CHANGEYEAR_WINE wine)
if(NOT CHANGEYEAR_WINE)
  message(WARNING "Wine was not found: the Windows tests cannot run here")
endif()

# Where the programs find the MinGW runtime DLLs (and Qt's) when run from the build tree.
function(changeyear_windows_folder_of_file file variable)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file} OUTPUT_VARIABLE found
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(folder "${found}" DIRECTORY)
  set(${variable} "${folder}" PARENT_SCOPE)
endfunction()
changeyear_windows_folder_of_file(libstdc++-6.dll runtime_folder)
changeyear_windows_folder_of_file(libwinpthread-1.dll pthread_folder)
set(wine_folders ${runtime_folder} ${pthread_folder})
if(CHANGEYEAR_QT_MINGW)
  list(APPEND wine_folders ${CHANGEYEAR_QT_MINGW}/bin)
endif()
set(CHANGEYEAR_WINE_PATH "")
foreach(folder ${wine_folders})
  string(REPLACE "/" "\\" folder "Z:${folder}")
  string(APPEND CHANGEYEAR_WINE_PATH "${folder};")
endforeach()

set(CHANGEYEAR_WINE_PREFIX_SCRIPT ${PROJECT_SOURCE_DIR}/tests/windows/wine-prefix.sh)
configure_file(${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
# The tests of a program are listed when CTest runs, not while building, so a build needs no Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
