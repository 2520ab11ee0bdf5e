# SPDX-License-Identifier: MIT
# The completion scripts for bash of pellmar-trace and pellmar-explore,
# written at build time by two small programs from the same tables as the
# programs' usage (pellmar-trace's table of verbs, pellmar-explore's
# usage), into bash-completion/ of the build tree; install.cmake installs
# them where bash-completion finds them.
add_executable(pellmar-trace-completion tool/completion_main.cpp)
target_link_libraries(pellmar-trace-completion PRIVATE pellmar_trace_tool pellmar_warnings)
add_executable(pellmar-explore-completion explore/completion_main.cpp explore/explore_options.cpp)
target_link_libraries(pellmar-explore-completion PRIVATE pellmar_explore_headers pellmar_warnings)

set(PELLMAR_COMPLETION_DIR ${PROJECT_BINARY_DIR}/bash-completion)
file(MAKE_DIRECTORY ${PELLMAR_COMPLETION_DIR})
foreach(program pellmar-trace pellmar-explore)
    add_custom_command(OUTPUT ${PELLMAR_COMPLETION_DIR}/${program}
        COMMAND ${program}-completion > ${PELLMAR_COMPLETION_DIR}/${program}
        DEPENDS ${program}-completion VERBATIM)
endforeach()
add_custom_target(pellmar_completion ALL DEPENDS
    ${PELLMAR_COMPLETION_DIR}/pellmar-trace ${PELLMAR_COMPLETION_DIR}/pellmar-explore)
