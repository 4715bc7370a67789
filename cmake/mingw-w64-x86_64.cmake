# Cross-build for 64-bit Windows (x64); see mingw-w64.cmake.
set(SWSETTING_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
