# Wine builds its prefix on first start, which takes longer than a test may
# wait (GoogleTest discovery gives up after 5 s). Building the prefix is part
# of the build, so `ctest` starts against a ready one. Mono and Gecko are not
# needed and would otherwise be offered for download.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
endif()
set(MARROWFINCH_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
add_custom_command(OUTPUT ${MARROWFINCH_WINE_PREFIX}/system.reg
    COMMAND env WINEPREFIX=${MARROWFINCH_WINE_PREFIX} WINEDEBUG=-all
            "WINEDLLOVERRIDES=mscoree,mshtml=" sh -c "wineboot --init >/dev/null 2>&1 && wineserver --wait"
    COMMENT "Creating the Wine prefix for the tests"
    VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${MARROWFINCH_WINE_PREFIX}/system.reg)
