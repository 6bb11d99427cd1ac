# Installs the build into a fresh prefix, then builds the two examples as a
# consumer project against it, runs both on the plugin (by the path CMake
# gives and by the one pkg-config gives) and asks pkg-config about it, as a
# user would; a third host reopens after 16 unloads, and a fourth scans a
# folder, acts on error codes and keeps its plugin mapped. For Windows under Wine
# the prefix lies in a folder named in Cyrillic and Japanese, with a space
# and an apostrophe. Natively, the C++ example is built once more the way a
# Makefile would, from pkg-config's flags alone.
# CONSUMER_OPTIONS configures the consumer with a toolchain of its own (clang
# and libc++, say); NEEDED is a library its C++ host must then link.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DEXAMPLES_DIR=...
#         -DGENERATOR=... -DVERSION=... [-DTOOLCHAIN_FILE=... -DEMULATOR=a|b|c
#         -DWINDOWS_PATHS=ON] [-DCONSUMER_OPTIONS=a|b -DNEEDED=libc++.so.1]
#         -P run_consumer_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

# Both examples print the same conversation with the plugin.
function(run_examples plugin)
    if(WINDOWS_PATHS)
        file(REAL_PATH ${plugin} plugin)
        string(REPLACE "/" "\\" plugin "Z:${plugin}")
    endif()
    run(${emulator} ${WORK_DIR}/build/host_example${suffix} ${plugin})
    set(from_c "${output}")
    run(${emulator} ${WORK_DIR}/build/host_example_cpp${suffix} ${plugin})
    set(conversation "runtime: vesk\n<- ready [^\n]*\n-> ping \n<- pong \n-> stats \n"
        "<- stats_reply {\"event_count\":2}\n-> ui_message [^\n]*\n"
        "<- echo {\"message\":\"echo from Vesk: Hello, [^\n]*world[^\n]*\"}\n$")
    string(JOIN "" conversation ${conversation})
    if(NOT from_c MATCHES "${conversation}" OR NOT output STREQUAL from_c)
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

string(REPLACE "|" ";" consumer_options "${CONSUMER_OPTIONS}")
set(configure_options -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLES_DIR=${EXAMPLES_DIR}
    ${consumer_options})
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
if(NEEDED)
    run(readelf --dynamic ${WORK_DIR}/build/host_example_cpp)
    string(FIND "${output}" "[${NEEDED}]" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "host_example_cpp does not link ${NEEDED}:\n${output}")
    endif()
endif()

set(reopen_plugin ${plugin})
set(reopen_folder ${WORK_DIR}/reopen)
if(WINDOWS_PATHS)
    file(REAL_PATH ${reopen_plugin} reopen_plugin)
    string(REPLACE "/" "\\" reopen_plugin "Z:${reopen_plugin}")
    string(REPLACE "/" "\\" reopen_folder "Z:${reopen_folder}")
endif()
run(${emulator} ${WORK_DIR}/build/reopen_after_unloads${suffix} ${reopen_plugin} ${reopen_folder})
if(NOT output MATCHES "^<- ready [^\n]*\n<- pong \n$")
    message(FATAL_ERROR "the 17th plugin, after 16 unloads, said:\n${output}")
endif()

get_filename_component(plugin_suffix "${plugin}" LAST_EXT)
run(${emulator} ${WORK_DIR}/build/scan_and_keep_mapped${suffix} ${reopen_plugin} ${reopen_folder}-scan)
set(expected_scan "notes.txt: not_a_library\nplugin${plugin_suffix}: none\nno such file: errc\n")
string(APPEND expected_scan "<- ready {\"message\":\"marrowfinch plugin ready\"}\n<- pong \nunload: kept mapped\n")
if(NOT output STREQUAL expected_scan)
    message(FATAL_ERROR "the scanning host said:\n${output}\nnot:\n${expected_scan}")
endif()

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
# The checker: CMake's marrowfinch::vesk-host and pkg-config's vesk_host
# name the installed tool, which runs.
set(installed_vesk_host ${prefix}/bin/vesk-host${suffix})
if(EXISTS ${installed_vesk_host})
    if(NOT EXISTS ${WORK_DIR}/build/vesk_host_path.txt)
        message(FATAL_ERROR "find_package(marrowfinch) defines no marrowfinch::vesk-host")
    endif()
    file(READ ${WORK_DIR}/build/vesk_host_path.txt from_cmake)
    run(pkg-config --variable=vesk_host marrowfinch)
    string(STRIP "${output}" from_pkg_config)
    string(REPLACE "\\ " " " from_pkg_config "${from_pkg_config}")
    foreach(found IN ITEMS "${from_cmake}" "${from_pkg_config}")
        file(REAL_PATH "${found}" found_real)
        file(REAL_PATH ${installed_vesk_host} installed_real)
        if(NOT found_real STREQUAL installed_real)
            message(FATAL_ERROR "vesk-host found as ${found}, installed as ${installed_vesk_host}")
        endif()
    endforeach()
    run(${emulator} ${installed_vesk_host} --version)
    if(NOT output MATCHES "^vesk-host ${VERSION}")
        message(FATAL_ERROR "the installed vesk-host says ${output}")
    endif()
endif()

if(prefix MATCHES "'")
    # pkgconf 1.8 reads an apostrophe in a flag as a quote and drops the
    # flag; the variable it was made from is whole.
    run(pkg-config --variable=includedir marrowfinch)
    string(STRIP "${output}" include_flag)
    set(include_flag "-I${include_flag}/marrowfinch")
else()
    run(pkg-config --cflags-only-I marrowfinch)
    string(STRIP "${output}" include_flag)
    # The first of the two: the folder that holds plugin_api.h.
    string(REGEX REPLACE "([^\\]) -I.*$" "\\1" include_flag "${include_flag}")
endif()
string(REGEX REPLACE "^-I" "" include_dir "${include_flag}")
string(REPLACE "\\ " " " include_dir "${include_dir}")
if(NOT EXISTS ${include_dir}/plugin_api.h)
    message(FATAL_ERROR "pkg-config's ${include_flag} does not hold plugin_api.h")
endif()

if(NOT TOOLCHAIN_FILE)
    # As a Makefile host builds: the consumer's compiler and flags, and what
    # pkg-config says.
    file(STRINGS ${WORK_DIR}/build/CMakeCache.txt compiler REGEX "^CMAKE_CXX_COMPILER:")
    string(REGEX MATCH "=(.*)$" compiler "${compiler}")
    set(compiler "${CMAKE_MATCH_1}")
    file(STRINGS ${WORK_DIR}/build/CMakeCache.txt flags REGEX "^CMAKE_CXX_FLAGS:")
    string(REGEX MATCH "=(.*)$" flags "${flags}")
    set(flags "${CMAKE_MATCH_1}")
    run(pkg-config --cflags --libs marrowfinch)
    separate_arguments(pkg_flags UNIX_COMMAND "${output}")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(${compiler} -std=c++17 ${flags} ${EXAMPLES_DIR}/host_example.cpp ${pkg_flags}
        -o ${WORK_DIR}/build/host_example_cpp)
endif()

# And loaded by that path, not the one CMake gave.
run_examples(${plugin})
