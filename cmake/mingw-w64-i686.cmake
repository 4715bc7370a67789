# Cross-build for 32-bit Windows (x86), for agents that load a 32-bit DLL;
# see mingw-w64.cmake. Its programs run under 32-bit Wine (wine32).
set(SWSETTING_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
