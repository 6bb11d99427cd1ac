# The AVX-512 echo writer's own code once more, its intrinsics emulated a byte
# at a time (tests/support/emulated_avx512.h), for the tests and the fuzzer
# to run on every x86-64 machine, with AVX-512 or without, as the path
# "avx512_emulated". Natively built trees only: under Wine it would prove
# nothing the native tree does not, and MSVC has no -include.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$" AND NOT CMAKE_CROSSCOMPILING AND NOT MSVC)
    set(MARROWFINCH_CAN_EMULATE_AVX512 ON)
else()
    set(MARROWFINCH_CAN_EMULATE_AVX512 OFF)
endif()

# An object library `target` with marrowfinch::write_echo_text_avx512_emulated.
function(marrowfinch_add_emulated_avx512 target)
    add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/src/echo/echo_text_avx512.cpp)
    target_include_directories(${target} PRIVATE
        ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(${target} PRIVATE
        MARROWFINCH_EMULATED_AVX512
        write_echo_text_avx512=write_echo_text_avx512_emulated)
    target_compile_options(${target} PRIVATE
        -include ${PROJECT_SOURCE_DIR}/tests/support/emulated_avx512.h)
    target_link_libraries(${target} PRIVATE marrowfinch_warnings)
    # Left out of the compile database: clang-tidy lints the file once, with
    # the plugin's own flags.
    set_target_properties(${target} PROPERTIES EXPORT_COMPILE_COMMANDS OFF)
endfunction()
