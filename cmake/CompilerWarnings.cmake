# One place for the warning set every target of ours uses.
add_library(marrowfinch_warnings INTERFACE)
if(MSVC)
    target_compile_options(marrowfinch_warnings INTERFACE /W4 $<$<BOOL:${MARROWFINCH_WERROR}>:/WX>)
else()
    target_compile_options(marrowfinch_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        $<$<BOOL:${MARROWFINCH_WERROR}>:-Werror>)
endif()
