# Cross-compiles for Windows x64 with Debian's MinGW-w64 (posix threads) and
# runs what it builds under Wine, so that ctest exercises the very DLL that
# ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Libraries and packages come from the MinGW sysroot only; a Linux build of
# the same library next to it would link but never load.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only Debian packages serve every target alike, through stand-in
# configs that keep /usr/include itself off the include path.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/nlohmann_json CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross-packages/CLI11 CACHE PATH "")

# Executables carry their own copy of the MinGW runtime, so Wine needs no
# libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll on its path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine runs every test binary, with a prefix of its own inside the build tree
# (created once by the build, see WinePrefix.cmake), without its debug
# chatter, and with its wineserver started apart from the test's output (see
# run-under-wine.sh).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(WINE_PROGRAM NAMES wine wine64)
    find_program(WINESERVER_PROGRAM NAMES wineserver)
    if(WINE_PROGRAM AND WINESERVER_PROGRAM)
        set(CMAKE_CROSSCOMPILING_EMULATOR
            env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
                sh ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${WINESERVER_PROGRAM} ${WINE_PROGRAM})
    endif()
endif()
