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
