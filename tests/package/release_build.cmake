# The build a plugin author makes of marrowfinch: CMake's own Release
# configuration (-O3 -DNDEBUG), the plugin and vesk-host only, then
# installed; each source compiled on its own (GCC's middle end warns
# differently once sources share a unity batch), or with UNITY=ON in
# batches (Clang's warnings all come from its front end, which batching
# does not change). It must print no
# warning at all: warnings are errors here, and anything else the compiler
# or the linker calls a warning fails the test too. The install is what the
# starter plugin's tests build against.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -DJOBS=N [-DUNITY=ON] -P release_build.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

if(UNITY)
    set(unity ON)
else()
    set(unity OFF)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=Release -DMARROWFINCH_WERROR=ON
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DMARROWFINCH_BUILD_TESTS=OFF -DMARROWFINCH_BUILD_BENCHMARKS=OFF
    -DVESK_HOST_UNITY_BUILD=${unity})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build --parallel ${JOBS})
set(built "${output}")
string(REGEX MATCHALL "[^\n]*[Ww]arning[^\n]*" warnings "${built}")
if(warnings)
    message(FATAL_ERROR "the Release build warns:\n${built}")
endif()
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build --prefix ${WORK_DIR}/prefix)
message(STATUS "Release build with ${CXX_COMPILER}: no warnings; installed in ${WORK_DIR}/prefix")
