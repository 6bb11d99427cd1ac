# Builds the binary package with cpack and checks what is in it: the plugin
# (byte for byte the one the tests ran), the headers, the package configs,
# the host tool when it is built, the README, the guides and the LICENSE.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DARCHIVE=name.tar.gz -DPLUGIN=...
#         -DEXPECTED=a|b|c [-DSYMBOLS=entry -DSYMBOLS_FILE=...] -P check_archive.cmake
# With SYMBOLS, the symbols archive beside it must hold that entry, byte for
# byte the build's SYMBOLS_FILE.
cmake_minimum_required(VERSION 3.25)

# Stops with `why` unless the two files hold the same bytes.
function(same_bytes expected packaged why)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${packaged}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${why}")
    endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
        cpack --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK_DIR}/${ARCHIVE})
    message(FATAL_ERROR "cpack did not make ${ARCHIVE}:\n${output}")
endif()

file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/${ARCHIVE}
    WORKING_DIRECTORY ${WORK_DIR}/unpacked RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${ARCHIVE}")
endif()

string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" top ${ARCHIVE})
string(REPLACE "|" ";" expected "${EXPECTED}")
set(missing)
foreach(entry IN LISTS expected)
    if(NOT EXISTS ${WORK_DIR}/unpacked/${top}/${entry})
        list(APPEND missing ${entry})
    endif()
endforeach()
if(missing)
    file(GLOB_RECURSE present RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
    message(FATAL_ERROR "${ARCHIVE} lacks ${missing}; it holds ${present}")
endif()

list(GET expected 0 packaged_plugin)
same_bytes(${PLUGIN} ${WORK_DIR}/unpacked/${top}/${packaged_plugin}
    "the packaged ${packaged_plugin} is not the plugin that was tested")
message(STATUS "${ARCHIVE}: ${expected}")

if(DEFINED SYMBOLS)
    string(REGEX REPLACE "(\\.(tar\\.gz|zip))$" "-symbols\\1" symbols_archive ${ARCHIVE})
    file(MAKE_DIRECTORY ${WORK_DIR}/symbols)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/${symbols_archive}
        WORKING_DIRECTORY ${WORK_DIR}/symbols RESULT_VARIABLE result)
    string(REGEX REPLACE "\\.(tar\\.gz|zip)$" "" symbols_top ${symbols_archive})
    if(NOT result EQUAL 0 OR NOT EXISTS ${WORK_DIR}/symbols/${symbols_top}/${SYMBOLS})
        message(FATAL_ERROR "no ${symbols_archive} holding ${SYMBOLS}")
    endif()
    same_bytes(${SYMBOLS_FILE} ${WORK_DIR}/symbols/${symbols_top}/${SYMBOLS}
        "the ${SYMBOLS} in ${symbols_archive} is not the build's")
    message(STATUS "${symbols_archive}: ${SYMBOLS}")
endif()
