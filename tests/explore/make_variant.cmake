# SPDX-License-Identifier: MIT
# Writes a copy of the monitor's source with one line changed, for a broken
# variant: cmake -DSOURCE=... -DOUTPUT=... -DFIND=... -DREPLACE=... -P make_variant.cmake
# In FIND and REPLACE, \n stands for a line break (a build rule's command
# cannot hold one). FIND must occur exactly once, so that a change to the monitor that moves
# the line fails the build here instead of leaving a variant that tests
# nothing.
foreach(required SOURCE OUTPUT FIND)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "make_variant.cmake: ${required} is not set")
    endif()
endforeach()

string(REPLACE "\\n" "\n" FIND "${FIND}")
string(REPLACE "\\n" "\n" REPLACE "${REPLACE}")
file(READ "${SOURCE}" text)
string(FIND "${text}" "${FIND}" first)
if(first EQUAL -1)
    message(FATAL_ERROR "make_variant.cmake: the line to change is not in ${SOURCE}:\n${FIND}\n"
        "The monitor has changed: bring the variant in step with it.")
endif()
string(FIND "${text}" "${FIND}" last REVERSE)
if(NOT first EQUAL last)
    message(FATAL_ERROR "make_variant.cmake: the line to change occurs more than once in ${SOURCE}:\n${FIND}")
endif()
string(REPLACE "${FIND}" "${REPLACE}" changed "${text}")
file(WRITE "${OUTPUT}.new" "${changed}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
