# vesk_host(EXPECTED_RESULT ARGUMENT...): runs VESK_HOST with the arguments,
# under `emulator` (a list, empty for none), and stops the script unless it
# exits with EXPECTED_RESULT; what it printed is left in `output` and `error`.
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
