# Checks Windows binaries with objdump:
#
#   cmake -DOBJDUMP=<objdump> -DBINARY=<file>[;<file>...] [-DDEF=<file.def>]
#         [-DALLOWED=<dll>[;<dll>...]] [-DMANIFEST=<level>] -P check_pe.cmake
#
# Every binary may import only DLLs of the system and those in ALLOWED (the
# project's own), never a MinGW runtime DLL: libstdc++, libgcc and winpthread
# are linked in. With DEF, a DLL must export exactly the names listed under
# EXPORTS in that file, undecorated. With MANIFEST, a program must carry a
# manifest resource (RT_MANIFEST, 24) asking for that execution level
# without UI access: <requestedExecutionLevel level="<level>" uiAccess="false"/>.
cmake_policy(VERSION 3.25)
set(allowed_dlls kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll user32.dll ntdll.dll bcrypt.dll)
foreach(dll IN LISTS ALLOWED)
  string(TOLOWER "${dll}" dll)
  list(APPEND allowed_dlls ${dll})
endforeach()

foreach(binary IN LISTS BINARY)
  execute_process(COMMAND ${OBJDUMP} -p ${binary}
    OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed")
  endif()

  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST allowed_dlls)
      message(FATAL_ERROR "${binary} imports ${dll}")
    endif()
  endforeach()

  if(DEFINED MANIFEST)
    if(NOT dump MATCHES "The .rsrc Resource Directory section:\n[^\n]*\n[^\n]*Entry: ID: 0x000018")
      message(FATAL_ERROR "${binary} has no manifest resource")
    endif()
    execute_process(COMMAND ${OBJDUMP} -s -j .rsrc ${binary}
      OUTPUT_VARIABLE contents RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} -s -j .rsrc ${binary} failed")
    endif()
    # The section's bytes, from the hexadecimal columns of its rows
    # (" 140344050 00000000 00000000 3c3f786d 6c207665  ........<?xml ve");
    # the text column is dropped first, for it may hold list separators.
    string(REGEX REPLACE
      "\n [0-9a-f]+ ([0-9a-f]*) ([0-9a-f]*) ([0-9a-f]*) ([0-9a-f]*)  [^\n]*" "\n\\1\\2\\3\\4"
      contents "${contents}")
    string(REGEX MATCHALL "\n[0-9a-f]+" rows "${contents}")
    string(REPLACE "\n" "" bytes "${rows}")
    string(REPLACE ";" "" bytes "${bytes}")
    string(HEX "<requestedExecutionLevel level=\"${MANIFEST}\" uiAccess=\"false\"/>" wanted)
    string(FIND "${bytes}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${binary}'s manifest does not ask for level ${MANIFEST}")
    endif()
  endif()

  if(DEFINED DEF)
    file(STRINGS ${DEF} lines)
    set(expected)
    set(in_exports FALSE)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "EXPORTS")
        set(in_exports TRUE)
      elseif(in_exports AND line MATCHES "^[A-Za-z_][A-Za-z0-9_]*")
        list(APPEND expected ${CMAKE_MATCH_0})
      endif()
    endforeach()
    # Lines of the name table: "\t[   0] readEmailSetting".
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" table "${dump}")
    string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" names "${table}")
    list(TRANSFORM names REPLACE "^\t\\[ *[0-9]+\\] " "")
    list(SORT expected)
    list(SORT names)
    if(NOT names STREQUAL expected)
      message(FATAL_ERROR "${binary} exports [${names}], expected [${expected}]")
    endif()
  endif()
endforeach()
