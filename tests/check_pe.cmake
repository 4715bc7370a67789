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
# With VERSION (X.Y.Z), a binary must carry a version resource (RT_VERSION,
# 16) whose fixed file version, the one Windows Installer compares, is
# X.Y.Z.0, and whose texts name that version.
cmake_policy(VERSION 3.25)
set(allowed_dlls kernel32.dll msvcrt.dll ws2_32.dll advapi32.dll user32.dll ntdll.dll bcrypt.dll
  shell32.dll ole32.dll)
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

  # The resource types: the entries of the first level of the resource
  # directory ("018   Entry: ID: 0x000018, ...").
  string(REGEX MATCH "The .rsrc Resource Directory section:\n([0-9a-f]+ [^\n]*\n)*" resource_types "${dump}")
  if(DEFINED MANIFEST OR DEFINED VERSION)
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
  endif()

  if(DEFINED VERSION)
    if(NOT resource_types MATCHES "\n[0-9a-f]+   Entry: ID: 0x000010")
      message(FATAL_ERROR "${binary} has no version resource")
    endif()
    # VS_FIXEDFILEINFO: the signature 0xfeef04bd, the structure's version
    # 1.0, then the file version's high and low double words, little-endian.
    string(REPLACE "." ";" numbers "${VERSION}")
    list(GET numbers 0 major)
    list(GET numbers 1 minor)
    list(GET numbers 2 patch)
    set(wanted bd04effe00000100)
    foreach(word "${minor}" "${major}" 0 "${patch}")
      # Four hexadecimal digits, their two bytes swapped.
      math(EXPR word "${word}" OUTPUT_FORMAT HEXADECIMAL)
      string(REGEX REPLACE "^0x" "000" word "${word}")
      string(REGEX REPLACE "^.*(..)(..)$" "\\2\\1" word "${word}")
      string(APPEND wanted ${word})
    endforeach()
    string(FIND "${bytes}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${binary}'s version resource does not give file version ${VERSION}.0")
    endif()
    # The texts are UTF-16LE: each ASCII byte followed by a zero byte.
    string(HEX "${VERSION}" text)
    string(REGEX REPLACE "(..)" "\\100" text "${text}")
    string(FIND "${bytes}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${binary}'s version resource names no version ${VERSION}")
    endif()
  endif()

  if(DEFINED MANIFEST)
    if(NOT resource_types MATCHES "\n[0-9a-f]+   Entry: ID: 0x000018")
      message(FATAL_ERROR "${binary} has no manifest resource")
    endif()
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
