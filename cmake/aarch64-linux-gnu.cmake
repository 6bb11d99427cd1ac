# Cross-compiles for Linux on 64-bit Arm with Debian's aarch64-linux-gnu GCC
# and runs what it builds under qemu-user, so that ctest exercises the very
# library an Arm host would load.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(AARCH64_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${AARCH64_TRIPLE}-g++)

# Libraries and packages come from the cross sysroot only: an x86-64 build
# of the same library would be found first and fail to link.
set(CMAKE_FIND_ROOT_PATH /usr/${AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only Debian packages serve every target alike, through stand-in
# configs that keep /usr/include itself off the include path.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/nlohmann_json CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/CLI11 CACHE PATH "")

# qemu-user runs every test binary, with the cross sysroot as the root its
# dynamic loader and libraries come from. The plugin is built with pointer
# authentication, which qemu's default processor checks with the QARMA
# cipher, computed in software at each call and return: two thirds of the
# NEON sweeps' time. pauth-impdef keeps every check but signs with qemu's own
# cheap function, as a real core may (the algorithm is the implementation's
# choice); the sweeps take 60 s instead of 140 s. Nothing here is built for
# SVE, whose wider registers qemu must also keep up at every NEON write: with
# SVE off the NEON sweeps take a tenth less.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(QEMU_AARCH64_PROGRAM qemu-aarch64)
    if(QEMU_AARCH64_PROGRAM)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64_PROGRAM} -cpu max,pauth-impdef=on,sve=off
            -L /usr/${AARCH64_TRIPLE})
    endif()
endif()
