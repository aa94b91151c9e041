# Each concern of a library lives in a folder of its own with a CMakeLists.txt that adds its
# sources to the library target with target_sources(). Folders are picked up by name, so a new
# concern only needs its own folder.
function(sandrel_add_concern_folders target)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
        ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
                AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
            add_subdirectory(${child})
        endif()
    endforeach()
    # Ninja's moc step only watches the headers it saw last time, so a header added to a folder
    # would never be scanned in an existing build directory. Configuring runs whenever a folder's
    # list changes; make moc look at the whole target again then.
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
endfunction()
