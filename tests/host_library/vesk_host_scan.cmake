# `vesk-host scan` on a folder as a host finds it: the plugin, its builds for
# other systems, a plugin lacking an entry point, a text, an empty file, a
# subfolder holding a plugin, and a plugin whose code at load creates a file.
# Each gets its line, and that file never appears: nothing was run.
#   cmake -DVESK_HOST=... -DEMULATOR=a|b -DWORK_DIR=... -DSUFFIX=.so|.dll
#         -DPLUGIN=... -DLACKING=... -DMARKS_LOAD=... -DMARK=...
#         -DOTHERS=name=path=reason|... [-DWINDOWS=ON] -P vesk_host_scan.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" others "${OTHERS}")

include(${CMAKE_CURRENT_LIST_DIR}/run_vesk_host.cmake)

# The path as vesk-host sees it: under Wine, on its Z: drive.
function(seen out path)
    if(WINDOWS)
        string(REPLACE "/" "\\" path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(folder ${WORK_DIR}/scanned)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${folder}/sub)
file(REMOVE ${MARK})
file(COPY_FILE ${PLUGIN} ${folder}/plugin${SUFFIX})
file(COPY_FILE ${PLUGIN} ${folder}/sub/inner${SUFFIX})
file(COPY_FILE ${LACKING} ${folder}/lacking${SUFFIX})
file(COPY_FILE ${MARKS_LOAD} ${folder}/constructor${SUFFIX})
file(WRITE ${folder}/notes.txt "PluginOnLoad PluginOnEvent\n")
file(WRITE ${folder}/empty${SUFFIX} "")
set(lines
    "plugin${SUFFIX}: plugin"
    "lacking${SUFFIX}: lacks PluginSetCallback"
    "constructor${SUFFIX}: plugin"
    "notes.txt: not a library"
    "empty${SUFFIX}: not a library"
    "sub: folder")
foreach(other IN LISTS others)
    string(REPLACE "=" ";" other "${other}")
    list(GET other 0 name)
    list(GET other 1 path)
    list(GET other 2 reason)
    file(COPY_FILE ${path} ${folder}/${name})
    list(APPEND lines "${name}: ${reason}")
endforeach()
list(SORT lines)

seen(shown ${folder})
if(WINDOWS)
    set(separator "\\")
else()
    set(separator "/")
endif()
set(expected "")
foreach(line IN LISTS lines)
    string(APPEND expected "${shown}${separator}${line}\n")
endforeach()
vesk_host(0 scan ${shown})
if(NOT output STREQUAL expected)
    message(FATAL_ERROR "scan printed:\n${output}${error}\nnot:\n${expected}")
endif()

# --json --recursive: one object per file, the subfolder's plugin after it.
vesk_host(0 scan --json --recursive ${shown})
string(REGEX MATCHALL "[^\n]+" objects "${output}")
list(LENGTH lines count)
math(EXPR count "${count} + 1")
list(LENGTH objects got)
if(NOT got EQUAL count)
    message(FATAL_ERROR "scan --json --recursive printed ${got} lines, not ${count}:\n${output}")
endif()
string(REPLACE "\\" "\\\\" json_folder "${shown}${separator}")
string(REPLACE "\\" "\\\\" json_separator "${separator}")
foreach(pattern
        "\"path\":\"${json_folder}lacking${SUFFIX}\",\"plugin\":false,\"error\":\"missing_entry_point\""
        "\"missing\":\\[\"PluginSetCallback\"\\]"
        "\"path\":\"${json_folder}sub\",\"plugin\":false,\"error\":\"folder\""
        "\"path\":\"${json_folder}sub${json_separator}inner${SUFFIX}\",\"plugin\":true,\"error\":\"none\""
        "\"path\":\"${json_folder}notes.txt\",\"plugin\":false,\"error\":\"not_a_library\"")
    string(REPLACE "\\" "\\\\" regex "${pattern}")
    string(REPLACE "\\\\[" "\\[" regex "${regex}")
    string(REPLACE "\\\\]" "\\]" regex "${regex}")
    if(NOT output MATCHES "${regex}")
        message(FATAL_ERROR "scan --json --recursive printed no ${pattern}:\n${output}")
    endif()
endforeach()

seen(nothing ${folder}/nothing)
vesk_host(2 scan ${nothing})
if(NOT error MATCHES "cannot read the folder")
    message(FATAL_ERROR "scan of no folder said:\n${error}")
endif()

if(EXISTS ${MARK})
    message(FATAL_ERROR "the scan ran a library's code at load: ${MARK} was created")
endif()
message(STATUS "every file has its line, and no library's code ran")
