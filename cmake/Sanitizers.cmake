# MARROWFINCH_SANITIZE builds everything, the plugin included, with the given
# -fsanitize= list, so that the runtime sees the plugin's memory accesses and
# atomics as well as the tests'. A sanitized plugin needs the sanitizer's
# runtime from the host process, so it cannot have the shipped binary's shape
# (no start-up files, no undefined symbols); MARROWFINCH_SHIPPED_BINARY says
# whether it does.
set(MARROWFINCH_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")
if(MARROWFINCH_SANITIZE)
    set(MARROWFINCH_SHIPPED_BINARY OFF)
    add_compile_options(-fsanitize=${MARROWFINCH_SANITIZE} -fno-omit-frame-pointer
                        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${MARROWFINCH_SANITIZE})
else()
    set(MARROWFINCH_SHIPPED_BINARY ON)
endif()
