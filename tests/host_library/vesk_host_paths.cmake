# vesk-host.exe under Wine on the plugin copied into folders named in
# Cyrillic and Japanese, with a space, with an apostrophe: `run` and `check`
# load it from there, and a message names such a path in UTF-8.
#   cmake -DVESK_HOST=... -DPLUGIN=... -DWORK_DIR=... -DEMULATOR=a|b|c
#         -P vesk_host_paths.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${EMULATOR}")

include(${CMAKE_CURRENT_LIST_DIR}/run_vesk_host.cmake)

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
