# The Windows Installer package of this architecture, made with wixl and
# msibuild (Debian's msitools; make_msi.cmake) from swsetting.wxs over a
# staging install of the build, its programs and DLLs stripped:
#
#   cmake --build BUILD_DIR --target msi   # BUILD_DIR/swsetting-VERSION-x64.msi (or -x86)
#
# The target exists where wixl and msitools were found (scripts/setup-windows
# installs them).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(msi_arch x64)
else()
  set(msi_arch x86)
endif()
set(SWSETTING_MSI ${CMAKE_BINARY_DIR}/swsetting-${PROJECT_VERSION}-${msi_arch}.msi)
# The CMake package's per-configuration file is named after the build type.
string(TOLOWER "${CMAKE_BUILD_TYPE}" msi_targets_config)
if(NOT msi_targets_config)
  set(msi_targets_config noconfig)
endif()

find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
find_program(MSIINFO msiinfo)
if(WIXL AND MSIBUILD AND MSIINFO)
  set(msi_stage ${CMAKE_BINARY_DIR}/msi-stage)
  # The build's values for make_msi.cmake, which the tests also run to make
  # packages of other versions from the same staging install.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/make-msi.cmake CONTENT [[
set(ARCH @msi_arch@)
set(STAGE @msi_stage@)
set(FILE_VERSION @PROJECT_VERSION@)
set(TARGETS_CONFIG @msi_targets_config@)
set(WIXL @WIXL@)
set(MSIBUILD @MSIBUILD@)
set(MSIINFO @MSIINFO@)
set(WXS @CMAKE_CURRENT_LIST_DIR@/swsetting.wxs)
set(TABLES @CMAKE_CURRENT_LIST_DIR@/msi)
include(@CMAKE_CURRENT_LIST_DIR@/make_msi.cmake)
]] @ONLY)
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${msi_stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${msi_stage} --strip
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${SWSETTING_MSI} -P ${CMAKE_BINARY_DIR}/make-msi.cmake
    BYPRODUCTS ${SWSETTING_MSI}
    COMMENT "Making ${SWSETTING_MSI}"
    VERBATIM)
  add_dependencies(msi swsetting agentcommon swsettingctl)
else()
  message(WARNING "wixl, msibuild or msiinfo not found: no target msi and no MSI test "
    "(scripts/setup-windows installs wixl and msitools)")
endif()
