# The Windows build's benchmark: library_bench.cpp, which times the shipped
# DLL's entry points against a GCC build of the same source (MinGW-w64's
# g++ and GNU ld, as the DLL was built before it gained Control Flow Guard,
# CET and the stack protector), run under Wine by `make dll-bench`. Neither
# is built by default: the suite does not run them.

# The same objects as the shipped DLL's, but for the load configuration,
# which only Clang's build needs: g++ compiles the plugin's code in this
# build anyway (marrowfinch_core), and the entry points once more here.
add_library(marrowfinch_gcc_entry_points OBJECT EXCLUDE_FROM_ALL
    ${PROJECT_SOURCE_DIR}/src/entry_points.cpp)
target_include_directories(marrowfinch_gcc_entry_points PRIVATE
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(marrowfinch_gcc_entry_points PRIVATE MARROWFINCH_BUILDING_PLUGIN)
get_target_property(plugin_options marrowfinch_core COMPILE_OPTIONS)
target_compile_options(marrowfinch_gcc_entry_points PRIVATE ${plugin_options})
target_link_libraries(marrowfinch_gcc_entry_points PRIVATE marrowfinch_warnings)

# No entry point and no C runtime start-up, as before: the loader calls
# nothing of the DLL's; memcpy and memcmp come from msvcrt.dll.
add_library(marrowfinch_gcc MODULE EXCLUDE_FROM_ALL
    $<TARGET_OBJECTS:marrowfinch_gcc_entry_points> $<TARGET_OBJECTS:marrowfinch_core>
    ${PROJECT_SOURCE_DIR}/src/marrowfinch.def)
set_target_properties(marrowfinch_gcc PROPERTIES
    LINKER_LANGUAGE C
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
target_link_options(marrowfinch_gcc PRIVATE
    -nostartfiles -Wl,--entry=0 -static-libgcc -Wl,--exclude-all-symbols
    -Wl,--disable-runtime-pseudo-reloc -Wl,--no-undefined
    -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

add_executable(library_bench EXCLUDE_FROM_ALL library_bench.cpp)
target_include_directories(library_bench PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(library_bench PRIVATE marrowfinch_warnings)
add_dependencies(library_bench marrowfinch marrowfinch_gcc)
# The tests make the Wine prefix the driver runs in.
if(TARGET wine_prefix)
    add_dependencies(library_bench wine_prefix)
endif()
