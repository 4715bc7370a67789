# Makes the Windows Installer package of a staging install, in the order
# that signing needs: the programs and DLLs signed first (when a key is
# given), then wixl builds the package from swsetting.wxs, then msibuild adds
# what wixl cannot write, then the package itself is signed last (any change
# after that would break its signature). Run by the target msi through the
# build tree's make-msi.cmake, which sets the build's values (msi.cmake):
#
#   cmake [-DVERSION=X.Y.Z] -DOUTPUT=FILE.msi [-DSIGN_CERT=CERT.pem -DSIGN_KEY=KEY.pem]
#         -P BUILD_DIR/make-msi.cmake
#
# VERSION is the product's version (default: the project's; the tests make
# older builds with it); the files keep their own.
#
# Added by msibuild:
#   MsiLockPermissionsEx.idt   owner SYSTEM and protected DACLs for the settings and
#                              configuration folders (SYSTEM and Administrators
#                              only), the vendor and agent folders above them
#                              (Users read), and the Swmgt key (Users read)
#   Registry.idt               the Swmgt key, created empty ("+": kept on uninstall
#                              with what the agent put in it)
#   Environment.idt            bin\ appended to the system PATH, taken out again on
#                              uninstall ("=-*", "[~];")
#   the actions that write and remove registry keys and environment strings
#   the file versions of the DLLs and the tool (wixl leaves them empty)
#   the upgrade row that removes older versions: also the same version, so that
#     another build of it replaces the installed one instead of going beside it
cmake_policy(VERSION 3.25)
foreach(variable ARCH STAGE FILE_VERSION TARGETS_CONFIG WIXL MSIBUILD MSIINFO WXS TABLES OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_msi.cmake: ${variable} is not set")
  endif()
endforeach()
if(NOT DEFINED VERSION)
  set(VERSION ${FILE_VERSION})
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
set(work ${OUTPUT}.work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(source ${STAGE})
set(sign FALSE)
if(DEFINED SIGN_CERT OR DEFINED SIGN_KEY)
  find_program(OSSLSIGNCODE osslsigncode REQUIRED)
  set(sign TRUE)
  # The staging install stays unsigned: its signed copy goes into the package.
  set(source ${work}/stage)
  file(COPY ${STAGE}/ DESTINATION ${source})
  file(GLOB binaries ${source}/bin/*.dll ${source}/bin/*.exe)
  foreach(binary IN LISTS binaries)
    run(${OSSLSIGNCODE} sign -certs ${SIGN_CERT} -key ${SIGN_KEY} -n swsetting -h sha256
        -in ${binary} -out ${binary}.signed)
    file(RENAME ${binary}.signed ${binary})
  endforeach()
endif()

# The component codes of the components without a file, which wixl cannot
# derive: fixed for each architecture and component, made from their names.
set(guids)
foreach(component ConfigurationFolder SettingsFolder VendorFolder InstallFolder IncludeFolder
    VendorDataFolder AgentDataFolder SwmgtKey)
  string(UUID guid NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
    NAME "swsetting/${ARCH}/${component}" TYPE SHA1 UPPER)
  list(APPEND guids -D ${component}Guid=${guid})
endforeach()

set(package ${work}/package.msi)
# wixl takes the files' paths relative to where it runs.
execute_process(COMMAND ${WIXL} -a ${ARCH} -D Arch=${ARCH} -D SourceDir=. -D Version=${VERSION}
    -D TargetsConfig=${TARGETS_CONFIG} ${guids} -o ${package} ${WXS}
  WORKING_DIRECTORY ${source} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wixl failed (${result})")
endif()

# The upgrade row of older versions, with its maximum (this version) included.
execute_process(COMMAND ${MSIINFO} export ${package} Upgrade
  OUTPUT_VARIABLE upgrade RESULT_VARIABLE result)
string(REGEX REPLACE "\t1\t\tWIX_UPGRADE_DETECTED" "\t513\t\tWIX_UPGRADE_DETECTED" same_version "${upgrade}")
if(NOT result EQUAL 0 OR same_version STREQUAL upgrade)
  message(FATAL_ERROR "wixl's package has no upgrade row for older versions:\n${upgrade}")
endif()
file(WRITE ${work}/Upgrade.idt "${same_version}")

set(queries)
foreach(action WriteRegistryValues:5000 RemoveRegistryValues:2600 WriteEnvironmentStrings:5200
    RemoveEnvironmentStrings:3300)
  string(REPLACE ":" ";" action ${action})
  list(GET action 0 name)
  list(GET action 1 sequence)
  list(APPEND queries -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('${name}', ${sequence})")
endforeach()
foreach(file SwsettingDll AgentcommonDll Swsettingctl)
  list(APPEND queries
    -q "UPDATE `File` SET `Version` = '${FILE_VERSION}.0', `Language` = '1033' WHERE `File` = '${file}'")
endforeach()
run(${MSIBUILD} ${package} -i ${TABLES}/MsiLockPermissionsEx.idt -i ${TABLES}/Registry.idt
    -i ${TABLES}/Environment.idt -i ${work}/Upgrade.idt ${queries})

if(sign)
  run(${OSSLSIGNCODE} sign -certs ${SIGN_CERT} -key ${SIGN_KEY} -n swsetting -h sha256
      -in ${package} -out ${OUTPUT})
else()
  file(RENAME ${package} ${OUTPUT})
endif()
file(REMOVE_RECURSE ${work})
