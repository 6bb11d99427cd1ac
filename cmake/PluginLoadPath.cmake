# marrowfinch_plugin_load_path(<var>): the path by which programs of this
# build name the built plugin to their loader. A cross build's programs run
# under Wine and get a full Windows path on its Z: drive (the Unix root): a
# Unix path or a bare name could resolve to some other DLL.
function(marrowfinch_plugin_load_path out)
    if(WIN32 AND CMAKE_HOST_UNIX)
        get_target_property(directory marrowfinch LIBRARY_OUTPUT_DIRECTORY)
        get_target_property(name marrowfinch OUTPUT_NAME)
        if(NOT name)
            set(name marrowfinch)
        endif()
        string(REPLACE "/" "\\" path "Z:${directory}/${name}.dll")
    else()
        set(path "$<TARGET_FILE:marrowfinch>")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()
