# Run by cpack (CPACK_EXTERNAL_PACKAGE_SCRIPT) once it has installed the
# project into its staging folder: packs that tree into the release archive
# with make-archive.sh, so that the archive depends on the commit alone.
#
# Every member gets one time: SOURCE_DATE_EPOCH when set, as the
# reproducible-builds convention asks; else the date of the commit being
# built; else, outside git, the time of the top CMakeLists.txt, which
# `git archive` sets to the commit's date too.

function(marrowfinch_archive_epoch out)
    set(source ${CPACK_MARROWFINCH_SOURCE_DIR})
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch "$ENV{SOURCE_DATE_EPOCH}")
        set(origin "SOURCE_DATE_EPOCH")
    else()
        # Only a repository whose top is our source folder names our commit.
        execute_process(COMMAND git -C ${source} rev-parse --show-toplevel
            RESULT_VARIABLE result OUTPUT_VARIABLE top ERROR_QUIET
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(result EQUAL 0)
            file(REAL_PATH "${top}" top)
            file(REAL_PATH "${source}" real_source)
        endif()
        if(result EQUAL 0 AND top STREQUAL real_source)
            execute_process(COMMAND git -C ${source} log -1 --format=%ct
                RESULT_VARIABLE result OUTPUT_VARIABLE epoch ERROR_QUIET
                OUTPUT_STRIP_TRAILING_WHITESPACE)
            set(origin "the date of the commit")
        endif()
        if(NOT result EQUAL 0 OR NOT top STREQUAL real_source)
            file(TIMESTAMP ${source}/CMakeLists.txt epoch "%s" UTC)
            set(origin "the time of CMakeLists.txt (not a git checkout)")
        endif()
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
        message(FATAL_ERROR "no time for the archive's members from ${origin}: '${epoch}'")
    endif()
    message(STATUS "Archive members dated ${epoch}, ${origin}")
    set(${out} ${epoch} PARENT_SCOPE)
endfunction()

marrowfinch_archive_epoch(epoch)
set(archive ${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}${CPACK_MARROWFINCH_ARCHIVE_SUFFIX})
execute_process(
    COMMAND sh ${CPACK_MARROWFINCH_ARCHIVE_SCRIPT}
        ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_PACKAGE_FILE_NAME} ${epoch} ${archive}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "make-archive.sh could not make ${archive}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES ${archive})

# The symbols archive, packed the same way.
if(CPACK_MARROWFINCH_SYMBOL_FILE)
    set(symbols_name ${CPACK_PACKAGE_FILE_NAME}-symbols)
    set(staged ${CPACK_TOPLEVEL_DIRECTORY}/symbols-staging)
    set(folder ${staged}/${CPACK_MARROWFINCH_PLUGIN_INSTALL_DIR})
    file(REMOVE_RECURSE ${staged})
    file(MAKE_DIRECTORY ${folder})
    get_filename_component(symbols_file_name ${CPACK_MARROWFINCH_SYMBOL_FILE} NAME)
    file(COPY_FILE ${CPACK_MARROWFINCH_SYMBOL_FILE} ${folder}/${symbols_file_name})
    if(CPACK_MARROWFINCH_READELF)
        execute_process(COMMAND ${CPACK_MARROWFINCH_READELF} -n ${CPACK_MARROWFINCH_SYMBOL_FILE}
            OUTPUT_VARIABLE notes RESULT_VARIABLE result)
        if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
            message(FATAL_ERROR "no build-id in ${CPACK_MARROWFINCH_SYMBOL_FILE}")
        endif()
        file(MAKE_DIRECTORY ${folder}/debug/.build-id/${CMAKE_MATCH_1})
        file(CREATE_LINK ../../../${symbols_file_name}
            ${folder}/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug SYMBOLIC)
    endif()
    set(symbols_archive
        ${CPACK_TOPLEVEL_DIRECTORY}/${symbols_name}${CPACK_MARROWFINCH_ARCHIVE_SUFFIX})
    execute_process(
        COMMAND sh ${CPACK_MARROWFINCH_ARCHIVE_SCRIPT}
            ${staged} ${symbols_name} ${epoch} ${symbols_archive}
        RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "make-archive.sh could not make ${symbols_archive}")
    endif()
    list(APPEND CPACK_EXTERNAL_BUILT_PACKAGES ${symbols_archive})
endif()
