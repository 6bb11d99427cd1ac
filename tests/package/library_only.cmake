# The one-line library-only build as a user runs it: vesk-host, the tests
# and the benchmarks off, with the packages only they need made unfindable.
# It must configure, build the plugin and install the plugin, the headers,
# the package files and the LICENSE, and no vesk-host.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -P library_only.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DMARROWFINCH_BUILD_VESK_HOST=OFF -DMARROWFINCH_BUILD_TESTS=OFF
    -DMARROWFINCH_BUILD_BENCHMARKS=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=TRUE
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE)
# The plugin is all there is to compile for installing.
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --target marrowfinch)
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${prefix})

file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(expected
        include/marrowfinch/plugin_api.h include/marrowfinch/host.h
        share/doc/marrowfinch/LICENSE lib/pkgconfig/marrowfinch.pc
        lib/cmake/marrowfinch/marrowfinchConfig.cmake
        lib/cmake/marrowfinch/marrowfinchHostTargets.cmake)
    if(NOT expected IN_LIST installed)
        message(FATAL_ERROR "the library-only install lacks ${expected}; it holds ${installed}")
    endif()
endforeach()
if(NOT installed MATCHES "(^|;)lib/libmarrowfinch\\.so(;|$)")
    message(FATAL_ERROR "the library-only install lacks the plugin; it holds ${installed}")
endif()
if(installed MATCHES "vesk-host")
    message(FATAL_ERROR "the library-only install holds vesk-host: ${installed}")
endif()
message(STATUS "library-only install: ${installed}")

# The starter copied out of it cannot be checked there: each of its ways to
# check fails, saying what is missing, and none passes on nothing.
set(starter ${WORK_DIR}/my-plugin)
file(COPY ${prefix}/share/marrowfinch/examples/plugin/ DESTINATION ${starter})
# fails_naming(WHAT MESSAGE_REGEX COMMAND...): the command must fail and say so.
function(fails_naming what expected)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${starter}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
        message(FATAL_ERROR "${what} passed with a library-only install:\n${output}")
    endif()
    if(NOT output MATCHES "${expected}")
        message(FATAL_ERROR "${what} failed without naming what is missing (${expected}):\n${output}")
    endif()
    message(STATUS "${what} fails as it should")
endfunction()
run(${CMAKE_COMMAND} -S ${starter} -B ${starter}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
fails_naming("the starter's ctest" "no vesk-host to check the plugin with: the marrowfinch install at [^\n]* has no vesk-host.*-DVESK_HOST="
    ${CMAKE_CTEST_COMMAND} --test-dir ${starter}/build --output-on-failure)
set(pkg_config_path PKG_CONFIG_PATH=${prefix}/lib/pkgconfig)
fails_naming("the starter's make check" "make check: no vesk-host: .*VESK_HOST="
    ${CMAKE_COMMAND} -E env ${pkg_config_path} make check)
fails_naming("the starter's CI recipe" "check-plugin: no ${prefix}/bin/vesk-host: .*library-only"
    ${CMAKE_COMMAND} -E env MARROWFINCH_PREFIX=${prefix} OUTPUT=${WORK_DIR}/ci sh ci/check-plugin.sh)
