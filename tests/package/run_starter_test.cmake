# Copies the starter plugin out of an install into an empty folder and runs
# its CI recipe there, as an author's CI would.
#   cmake -DPREFIX=... -DWORK_DIR=... -DMODE=linux|windows
#         [-DBUILD_DIR=... (installed into PREFIX first) -DWINE=a|b|c -DCC=...]
#         -P run_starter_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

if(BUILD_DIR)
    file(REMOVE_RECURSE ${PREFIX})
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
endif()
set(starter ${WORK_DIR}/my-plugin)
file(REMOVE_RECURSE ${starter} ${WORK_DIR}/ci)
file(COPY ${PREFIX}/share/marrowfinch/examples/plugin/ DESTINATION ${starter})
# Renamed as its README says, in CMakeLists.txt and the Makefile alone: the
# CI recipe must follow.
file(READ ${starter}/CMakeLists.txt text)
string(REGEX REPLACE "([(: ])starter([ )>])" "\\1my_plugin\\2" text "${text}")
file(WRITE ${starter}/CMakeLists.txt "${text}")
file(READ ${starter}/Makefile text)
string(REPLACE "NAME ?= starter" "NAME ?= my_plugin" text "${text}")
file(WRITE ${starter}/Makefile "${text}")

# The starter compiles without a warning, with either build.
set(environment MARROWFINCH_PREFIX=${PREFIX} OUTPUT=${WORK_DIR}/ci
    "CFLAGS=-O2 -Wall -Wextra -Wpedantic -Werror")
if(WINE)
    string(REPLACE "|" " " wine "${WINE}")
    list(APPEND environment "WINE=${wine}")
endif()
if(CC)
    list(APPEND environment CC=${CC})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} sh ci/check-plugin.sh ${MODE}
    WORKING_DIRECTORY ${starter} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the starter's CI recipe (${MODE}) failed")
endif()
