# vesk-host.exe under Wine on the plugin copied into folders named in
# Cyrillic and Japanese, with a space, with an apostrophe: `run` and `check`
# load it from there, and a message names such a path in UTF-8.
#   cmake -DVESK_HOST=... -DPLUGIN=... -DWORK_DIR=... -DEMULATOR=a|b|c
#         -P vesk_host_paths.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(vesk_host expected_result)
    execute_process(COMMAND ${emulator} ${VESK_HOST} ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result EQUAL expected_result)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "vesk-host ${command}\nexited with ${result}, not ${expected_result}:\n"
            "${output}${error}")
    endif()
    set(output "${output}" PARENT_SCOPE)
    set(error "${error}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
foreach(name "плагин プラグ" "with space" "it's")
    set(folder "${WORK_DIR}/${name}")
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE ${PLUGIN} "${folder}/marrowfinch.dll")
    string(REPLACE "/" "\\" dll "Z:${folder}/marrowfinch.dll")
    string(REPLACE "/" "\\" nothing "Z:${folder}/nothing.dll")

    vesk_host(0 run "${dll}" ping)
    if(NOT output MATCHES "<- pong")
        message(FATAL_ERROR "run ${dll} ping printed:\n${output}${error}")
    endif()
    # The cases run in second vesk-host processes, given the path in turn.
    vesk_host(0 check --filter "^(library\\.loads|ping\\.)" "${dll}")
    vesk_host(2 run "${nothing}" ping)
    if(NOT error STREQUAL "vesk-host: no such file: ${nothing}\n")
        message(FATAL_ERROR "run ${nothing} said:\n${error}")
    endif()
    message(STATUS "${name}: run and check pass")
endforeach()
