# Cross-build for Windows with Debian's MinGW-w64 (posix thread model: the
# win32 one has no std::mutex, which GoogleTest needs), included by the
# toolchain file of each architecture after it set SWSETTING_MINGW_PROCESSOR
# (x86_64 or i686):
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<windows-deps prefix> ...
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake ...
#
# Programs and DLLs are linked with the GCC, C++ and winpthread runtimes
# built in, so they need no MinGW DLL at run time, under Wine or on Windows.
# Built programs run under Wine through cmake/wine-run.sh, with the Wine
# prefix SWSETTING_WINEPREFIX (default: wineprefix in the build tree).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SWSETTING_MINGW_PROCESSOR})

set(_swsetting_triple ${SWSETTING_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${_swsetting_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_swsetting_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_swsetting_triple}-windres)

# Libraries, headers and packages come only from the MinGW sysroot and from
# the prefixes named in CMAKE_PREFIX_PATH (a root is never re-rooted), never
# from the build machine; programs (tools run during the build) come from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_swsetting_triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would report the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")

set(_swsetting_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_swsetting_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_swsetting_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_swsetting_static_runtime}")

set(SWSETTING_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
    "Wine prefix in which built Windows programs run")
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;--prefix=${SWSETTING_WINEPREFIX}")
