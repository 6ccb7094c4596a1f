# Cross-builds the project for 64-bit Windows with Debian's MinGW-w64 (posix thread model):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCHANGEYEAR_QT_MINGW=QT
# QT is an unpacked Qt for Windows built with the same compiler (its folder holds bin/, lib/cmake/...;
# scripts/build-qt-windows.sh makes one); without one, pass -DCHANGEYEAR_BUILD_UI=OFF and only rules,
# db and update-toval are built. Tests run under Wine (see cmake/WineTests.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-posix.cmake)

set(CHANGEYEAR_QT_MINGW "$ENV{CHANGEYEAR_QT_MINGW}" CACHE PATH "An unpacked Qt 6 for Windows (MinGW-w64)")
if(CHANGEYEAR_QT_MINGW)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CHANGEYEAR_QT_MINGW})
  list(APPEND CMAKE_PREFIX_PATH ${CHANGEYEAR_QT_MINGW})
  # moc, uic and rcc come from the build machine's Qt of the same version.
  set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt, for its tools")
endif()
