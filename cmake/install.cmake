# What `cmake --install` puts where (GNUInstallDirs), the files that let
# other projects find the library (a CMake package with the target
# swsetting::swsetting, and swsetting.pc for pkg-config), and the packages
# CPack makes: a .deb on Linux, a zip per architecture for Windows.
include(CMakePackageConfigHelpers)

# The installed library finds agentcommon beside it, and the tool finds
# both, wherever the tree is installed; nothing points into the build tree.
if(NOT WIN32)
  set_target_properties(swsetting agentcommon PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_target_properties(swsettingctl PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
endif()

install(TARGETS swsetting agentcommon EXPORT swsettingTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS swsettingctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/swsetting/swsetting.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/swsetting)
install(FILES ${PROJECT_SOURCE_DIR}/platform/agentcommon/agent_setting_path.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/agentcommon)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/swsetting/swsetting.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/swsetting)
install(EXPORT swsettingTargets NAMESPACE swsetting:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/swsettingConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/swsettingConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/swsettingConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/swsettingConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/swsettingConfigVersion.cmake DESTINATION ${package_dir})

# Relative to its own place, so the tree can be installed under any prefix.
configure_file(${CMAKE_CURRENT_LIST_DIR}/swsetting.pc.in ${CMAKE_CURRENT_BINARY_DIR}/swsetting.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/swsetting.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(CPACK_PACKAGE_NAME swsetting)
set(CPACK_PACKAGE_VENDOR "Vantrel Technology Inc.")
set(CPACK_PACKAGE_CONTACT "swsetting maintainers <swsetting@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Settings store of the storage-management agent")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME windows-x64)
  else()
    set(CPACK_SYSTEM_NAME windows-x86)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  # The libraries' dependencies as dpkg-shlibdeps finds them (libxml2, the
  # C++ runtime and whatever else the build links).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
