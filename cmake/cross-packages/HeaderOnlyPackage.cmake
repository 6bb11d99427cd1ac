# Debian's package configs for header-only libraries point at /usr/include,
# which would put glibc's headers in front of MinGW's own. These stand-ins
# give the same imported targets an include directory that holds nothing but
# the library: a link to its folder under /usr/include, in the build tree.
function(marrowfinch_header_only_package target folder)
    if(TARGET ${target})
        return()
    endif()
    set(staged ${CMAKE_BINARY_DIR}/cross-include/${folder})
    file(MAKE_DIRECTORY ${staged})
    file(CREATE_LINK /usr/include/${folder} ${staged}/${folder} SYMBOLIC)
    add_library(${target} INTERFACE IMPORTED)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endfunction()
