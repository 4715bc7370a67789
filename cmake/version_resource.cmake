# Windows binaries carry a version resource (VERSIONINFO) with the project's
# one version number, which Windows Installer compares on upgrades:
#
#   swsetting_version_resource(TARGET RC_FILE)
#
# RC_FILE defines the binary's name, description and type and includes
# cmake/version_info.rc.
enable_language(RC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/swsetting_version.h.in
  ${PROJECT_BINARY_DIR}/version/swsetting_version.h @ONLY)

function(swsetting_version_resource target rc_file)
  target_sources(${target} PRIVATE ${rc_file})
  target_include_directories(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${PROJECT_BINARY_DIR}/version;${PROJECT_SOURCE_DIR}/cmake>)
  set_property(SOURCE ${rc_file} APPEND PROPERTY OBJECT_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/version_info.rc ${PROJECT_BINARY_DIR}/version/swsetting_version.h)
endfunction()
