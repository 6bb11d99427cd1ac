# Installs the build into a fresh prefix, then builds the two examples as a
# consumer project against it, runs both on the plugin (by the path CMake
# gives and by the one pkg-config gives) and asks pkg-config about it, as a
# user would. For Windows under Wine the prefix lies in a folder named in
# Cyrillic and Japanese, with a space and an apostrophe.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DEXAMPLES_DIR=...
#         -DGENERATOR=... -DVERSION=... [-DTOOLCHAIN_FILE=... -DEMULATOR=a|b|c
#         -DWINDOWS_PATHS=ON] -P run_consumer_test.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "${command}\nfailed (${result}):\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

# Both examples print the same conversation with the plugin.
function(run_examples plugin)
    if(WINDOWS_PATHS)
        file(REAL_PATH ${plugin} plugin)
        string(REPLACE "/" "\\" plugin "Z:${plugin}")
    endif()
    run(${emulator} ${WORK_DIR}/build/host_example${suffix} ${plugin})
    set(from_c "${output}")
    run(${emulator} ${WORK_DIR}/build/host_example_cpp${suffix} ${plugin})
    if(NOT from_c MATCHES "runtime: vesk\n<- ready [^\n]*\n-> ping \n<- pong \n" OR
            NOT output STREQUAL from_c)
        message(FATAL_ERROR "the examples on ${plugin} printed\n${from_c}\nand\n${output}")
    endif()
    message(STATUS "both examples on ${plugin}:\n${output}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
if(WINDOWS_PATHS)
    set(prefix "${WORK_DIR}/плагин プラグ it's/prefix")
    set(suffix .exe)
else()
    set(prefix ${WORK_DIR}/prefix)
    set(suffix "")
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(configure_options -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLES_DIR=${EXAMPLES_DIR})
if(TOOLCHAIN_FILE)
    # The cross toolchain searches only its sysroot; name the package.
    file(GLOB config_dir LIST_DIRECTORIES true ${prefix}/lib*/cmake/marrowfinch)
    list(APPEND configure_options
        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -Dmarrowfinch_DIR=${config_dir})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build ${configure_options})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

string(REPLACE "|" ";" emulator "${EMULATOR}")
file(READ ${WORK_DIR}/build/plugin_path.txt plugin)
run_examples(${plugin})

# The same plugin, found through pkg-config.
file(GLOB pc_dir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(pkg-config --modversion marrowfinch)
string(STRIP "${output}" modversion)
if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config reports version ${modversion}, not ${VERSION}")
endif()
# pkg-config escapes spaces for the shell, which takes the escapes away.
run(pkg-config --variable=plugin marrowfinch)
string(STRIP "${output}" plugin)
string(REPLACE "\\ " " " plugin "${plugin}")
if(NOT EXISTS ${plugin})
    message(FATAL_ERROR "pkg-config's plugin ${plugin} does not exist")
endif()
if(prefix MATCHES "'")
    # pkgconf 1.8 reads an apostrophe in a flag as a quote and drops the
    # flag; the variable it was made from is whole.
    run(pkg-config --variable=includedir marrowfinch)
    string(STRIP "-I${output}" include_flag)
else()
    run(pkg-config --cflags-only-I marrowfinch)
    string(STRIP "${output}" include_flag)
endif()
string(REGEX REPLACE "^-I" "" include_dir "${include_flag}")
string(REPLACE "\\ " " " include_dir "${include_dir}")
if(NOT EXISTS ${include_dir}/plugin_api.h)
    message(FATAL_ERROR "pkg-config's ${include_flag} does not hold plugin_api.h")
endif()

# And loaded by that path, not the one CMake gave.
run_examples(${plugin})
