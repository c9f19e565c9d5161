# The Windows resources of the uploader's executable: its icon, its version
# (the top-level project's) and its manifest, which asks for version 6 of the
# common controls. Does nothing when the target is not built for Windows.
#
#   qumo_add_windows_resources(<target>)

function(qumo_add_windows_resources target)
    if(NOT WIN32)
        return()
    endif()
    set(resources "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../app/windows")
    cmake_path(NORMAL_PATH resources)

    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    set(QUMO_RC_NAME "${name}")
    set(QUMO_RC_FILENAME "${name}${CMAKE_EXECUTABLE_SUFFIX}")
    set(QUMO_RC_ICON "${resources}/uploader.ico")
    set(QUMO_RC_MANIFEST "${resources}/uploader.manifest")

    set(parts)
    foreach(part MAJOR MINOR PATCH TWEAK)
        if("${CMAKE_PROJECT_VERSION_${part}}" STREQUAL "")
            list(APPEND parts 0)
        else()
            list(APPEND parts ${CMAKE_PROJECT_VERSION_${part}})
        endif()
    endforeach()
    list(JOIN parts "." QUMO_RC_VERSION)
    list(JOIN parts "," QUMO_RC_VERSION_COMMAS)

    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc")
    configure_file("${resources}/uploader.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${QUMO_RC_ICON}" "${QUMO_RC_MANIFEST}")

    if(MSVC)
        # The MSVC linker merges a listed manifest with the one it writes
        # itself; a second one in the .rc would clash with it.
        target_sources(${target} PRIVATE "${QUMO_RC_MANIFEST}")
    else()
        set_property(SOURCE "${rc}" APPEND PROPERTY COMPILE_DEFINITIONS QUMO_EMBED_MANIFEST)
    endif()
endfunction()
