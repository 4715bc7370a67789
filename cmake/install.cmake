# What `cmake --install` puts where (GNUInstallDirs), the files that let
# other projects find the library (a CMake package with the target
# swsetting::swsetting, and swsetting.pc for pkg-config), and for Windows the
# zip CPack makes and the MSI installer (target msi). The Debian packages are
# made by debian/ from the same install.
include(CMakePackageConfigHelpers)

# The public header, installed as <swsetting/swsetting.h>.
set(SWSETTING_PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/include/swsetting/swsetting.h)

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
install(FILES ${SWSETTING_PUBLIC_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/swsetting)
install(FILES ${PROJECT_SOURCE_DIR}/platform/agentcommon/agent_setting_path.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/agentcommon)
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/swsetting/swsetting.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # The configuration file's template (every setting commented out), which
  # the MSI puts in the configuration folder.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/swsetting.conf.example DESTINATION ${CMAKE_INSTALL_DATADIR}/swsetting)
endif()

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/swsetting)
install(EXPORT swsettingTargets NAMESPACE swsetting:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/swsettingConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/swsettingConfig.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/swsettingConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/swsettingConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/swsettingConfigVersion.cmake DESTINATION ${package_dir})

# Relative to its own place, so the tree can be installed under any prefix
# (the library folder may be deeper than lib/, as Debian's lib/<triplet>/).
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(pc_prefix ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH pc_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_prefix "\${pcfiledir}/${pc_prefix}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/swsetting.pc.in ${CMAKE_CURRENT_BINARY_DIR}/swsetting.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/swsetting.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(WIN32)
  set(CPACK_PACKAGE_NAME swsetting)
  set(CPACK_PACKAGE_VENDOR "Vantrel Technology Inc.")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Settings store of the storage-management agent")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME windows-x64)
  else()
    set(CPACK_SYSTEM_NAME windows-x86)
  endif()
  include(CPack)
  include(${CMAKE_CURRENT_LIST_DIR}/msi.cmake)
endif()
