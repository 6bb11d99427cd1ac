# Reads the DLL's security cookie in two processes (read_security_cookie
# under the emulator): each must hold a value of the loader's, neither the
# default that the file holds nor the other process's.
#   cmake -DREADER=... -DDLL=... "-DEMULATOR=..." -P check_security_cookie.cmake
set(default_cookie 0x00002b992ddfa232)
foreach(run 1 2)
    execute_process(COMMAND ${EMULATOR} ${READER} ${DLL}
        RESULT_VARIABLE result OUTPUT_VARIABLE cookie ERROR_VARIABLE error
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0 OR NOT cookie MATCHES "^0x[0-9a-f]+$")
        message(FATAL_ERROR "run ${run}: ${result} ${cookie} ${error}")
    endif()
    if(cookie STREQUAL default_cookie)
        message(FATAL_ERROR "run ${run}: the cookie is still the default ${cookie}: the loader did not seed it")
    endif()
    list(APPEND cookies ${cookie})
    message(STATUS "process ${run}: security cookie ${cookie}")
endforeach()
list(GET cookies 0 first)
list(GET cookies 1 second)
if(first STREQUAL second)
    message(FATAL_ERROR "both processes have the cookie ${first}")
endif()
