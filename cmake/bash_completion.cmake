# SPDX-License-Identifier: MIT
# The completion scripts for bash of pellmar-trace and pellmar-explore,
# written at build time by two small programs from the same tables as the
# programs' usage (pellmar-trace's table of verbs, pellmar-explore's
# usage), into bash-completion/ of the build tree; install.cmake installs
# them where bash-completion finds them. The two programs are their
# folders' (tool/, explore/front_end/).

set(PELLMAR_COMPLETION_DIR ${PROJECT_BINARY_DIR}/bash-completion)
file(MAKE_DIRECTORY ${PELLMAR_COMPLETION_DIR})
foreach(program pellmar-trace pellmar-explore)
    add_custom_command(OUTPUT ${PELLMAR_COMPLETION_DIR}/${program}
        COMMAND ${program}-completion > ${PELLMAR_COMPLETION_DIR}/${program}
        DEPENDS ${program}-completion VERBATIM)
endforeach()
add_custom_target(pellmar_completion ALL DEPENDS
    ${PELLMAR_COMPLETION_DIR}/pellmar-trace ${PELLMAR_COMPLETION_DIR}/pellmar-explore)
