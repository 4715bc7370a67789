# Checks Windows binaries with objdump:
#
#   cmake -DOBJDUMP=<objdump> -DBINARY=<file>[;<file>...] [-DDEF=<file.def>]
#         [-DALLOWED=<dll>[;<dll>...]] -P check_pe.cmake
#
# Every binary may import only DLLs of the system and those in ALLOWED (the
# project's own), never a MinGW runtime DLL: libstdc++, libgcc and winpthread
# are linked in. With DEF, a DLL must export exactly the names listed under
# EXPORTS in that file, undecorated.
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
