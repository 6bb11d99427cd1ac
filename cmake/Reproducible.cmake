# Every binary of the project depends on its sources and the toolchain alone:
# the same commit built in another folder, at another time, by another user
# gives the same bytes, so anyone can rebuild a release and compare it.
# Included before any target exists, so every target and source file gets
# these flags, whichever generator or preset builds it.
if(MSVC)
    return()
endif()

# Debug info, __FILE__ and the compilation directory name paths below the
# source and build trees as "."; system headers keep their absolute paths,
# which are the same on every Debian machine. The compiler runs in the
# target's build folder (Makefiles) or the top one (Ninja): mapping both to
# "." keeps the objects independent of the generator too. The most specific
# mapping must come last for GCC (it takes the last match), while Clang tries
# longer prefixes first, so this order suits both.
add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=$<TARGET_PROPERTY:BINARY_DIR>=.>")

# Build dates and times would make every build differ; -Werror (where on)
# turns this into an error.
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-Wdate-time>")

if(WIN32)
    # The PE header's TimeDateStamp would otherwise be the link time. Nothing
    # reads it but debuggers matching symbol files, which match on the whole
    # file as well, so it stays zero.
    add_link_options(LINKER:--no-insert-timestamp)
    # The preferred load address of a DLL would otherwise be a hash of the
    # output path as the generator spells it; loaders relocate it anyway
    # (DYNAMIC_BASE), so a fixed one costs nothing.
    add_link_options(LINKER:--disable-auto-image-base)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # A hash of the linked contents, not a random or time-based identifier:
    # equal inputs give an equal build-id, so the note cannot tell builds apart.
    add_link_options(LINKER:--build-id=sha1)
endif()
