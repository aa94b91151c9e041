# Generates gitrevision.h with the short source revision. The header is rewritten only when the
# revision changes, so an unchanged tree does not rebuild the executable.
set(SANDREL_GITREVISION_HEADER ${CMAKE_BINARY_DIR}/generated/gitrevision.h)
add_custom_target(gitrevision
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${SANDREL_GITREVISION_HEADER}
            -P ${CMAKE_SOURCE_DIR}/cmake/WriteGitRevision.cmake
    BYPRODUCTS ${SANDREL_GITREVISION_HEADER}
    COMMENT "Checking the source revision")
