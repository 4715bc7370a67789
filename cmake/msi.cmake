# The Windows Installer package of this architecture, made with wixl
# (Debian's msitools) from swsetting.wxs over a staging install of the
# build, its programs and DLLs stripped:
#
#   cmake --build BUILD_DIR --target msi   # BUILD_DIR/swsetting-VERSION-x64.msi (or -x86)
#
# The target exists where wixl was found (scripts/setup installs it).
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

# The component codes of the folders that hold no file, which wixl cannot
# derive: fixed for each architecture and folder, made from their names.
set(msi_folder_guids)
foreach(folder ConfigurationFolder SettingsFolder VendorFolder InstallFolder IncludeFolder
    VendorDataFolder AgentDataFolder)
  string(UUID guid NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
    NAME "swsetting/${msi_arch}/${folder}" TYPE SHA1 UPPER)
  list(APPEND msi_folder_guids -D ${folder}Guid=${guid})
endforeach()

find_program(WIXL wixl)
if(WIXL)
  set(msi_stage ${CMAKE_BINARY_DIR}/msi-stage)
  add_custom_target(msi
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${msi_stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${msi_stage} --strip
    # wixl takes the files' paths relative to where it runs.
    COMMAND ${CMAKE_COMMAND} -E chdir ${msi_stage}
            ${WIXL} -a ${msi_arch} -D Arch=${msi_arch} -D SourceDir=. -D Version=${PROJECT_VERSION}
            -D TargetsConfig=${msi_targets_config} ${msi_folder_guids} -o ${SWSETTING_MSI}
            ${CMAKE_CURRENT_LIST_DIR}/swsetting.wxs
    BYPRODUCTS ${SWSETTING_MSI}
    COMMENT "Making ${SWSETTING_MSI}"
    VERBATIM)
  add_dependencies(msi swsetting agentcommon swsettingctl)
else()
  message(WARNING "wixl not found: no target msi and no MSI test (scripts/setup installs wixl)")
endif()
