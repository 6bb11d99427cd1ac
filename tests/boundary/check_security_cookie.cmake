# Reads the DLL's security cookie in two processes alive at once
# (read_security_cookie under the emulator, which starts the second): each
# must hold a value of the loader's, neither the default that the file holds
# nor the other process's. Wine seeds each process's cookies from its process
# id and a tick count, so two processes may, rarely, draw the same one: a
# pair that agrees is read once more, and a loader whose value never changes
# fails both.
#   cmake -DREADER=... -DDLL=... "-DEMULATOR=..." -P check_security_cookie.cmake
set(default_cookie 0x00002b992ddfa232)
foreach(attempt 1 2)
    execute_process(COMMAND ${EMULATOR} ${READER} --and-a-second-process ${DLL}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\r" "" output "${output}")
    string(REPLACE "\n" ";" cookies "${output}")
    list(LENGTH cookies count)
    if(NOT result EQUAL 0 OR NOT count EQUAL 2)
        message(FATAL_ERROR "${result} ${output} ${error}")
    endif()
    foreach(cookie IN LISTS cookies)
        if(NOT cookie MATCHES "^0x[0-9a-f]+$")
            message(FATAL_ERROR "not a cookie: ${cookie} ${error}")
        endif()
        if(cookie STREQUAL default_cookie)
            message(FATAL_ERROR "the cookie is still the default ${cookie}: the loader did not seed it")
        endif()
    endforeach()
    list(GET cookies 0 first)
    list(GET cookies 1 second)
    message(STATUS "security cookies ${first} and ${second}")
    if(NOT first STREQUAL second)
        return()
    endif()
endforeach()
message(FATAL_ERROR "both processes have the cookie ${first}, twice")
