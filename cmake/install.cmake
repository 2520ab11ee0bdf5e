# SPDX-License-Identifier: MIT
# Installing, in two components as Debian splits a library: "programs"
# (test-pellmar, pellmar-trace and their man pages) and "development" (the
# header, the static archives of the monitor and of test-pellmar's driver,
# the CMake package, the pkg-config files,
# pellmar(3), and pellmar-explore with its library and page, since it
# needs a compiler as a developer has one); and the two Debian packages made of them, pellmar and
# libpellmar-dev.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PELLMAR_PACKAGE_MAINTAINER "pellmar authors <pellmar-authors@users.noreply.github.com>" CACHE STRING
    "The Maintainer field of the Debian packages: \"Name <address>\"")

install(TARGETS test-pellmar pellmar-trace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(TARGETS pellmar_archive pellmar_driver_archive EXPORT pellmarTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES pellmar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS pellmar-explore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
install(FILES ${PELLMAR_EXPLORER_ARCHIVE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

set(PELLMAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pellmar)
install(EXPORT pellmarTargets NAMESPACE pellmar:: DESTINATION ${PELLMAR_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/pellmarConfig.cmake.in ${PROJECT_BINARY_DIR}/pellmarConfig.cmake
    INSTALL_DESTINATION ${PELLMAR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pellmarConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pellmarConfig.cmake ${PROJECT_BINARY_DIR}/pellmarConfigVersion.cmake
    DESTINATION ${PELLMAR_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so the install prefix may
# be chosen at install time (cmake --install --prefix ...).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    message(FATAL_ERROR "pellmar.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
endif()
file(RELATIVE_PATH PELLMAR_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" PELLMAR_PC_TO_PREFIX "${PELLMAR_PC_TO_PREFIX}")
foreach(pc pellmar pellmar-driver)
    configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# Man pages and the packages' changelog, compressed as Debian ships them
# (gzip -n: no name or time stamp inside, so the same source gives the same file).
find_program(GZIP gzip REQUIRED)
function(pellmar_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${GZIP} -9 -n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()
set(PELLMAR_GZ_DIR ${PROJECT_BINARY_DIR}/compressed)
file(MAKE_DIRECTORY ${PELLMAR_GZ_DIR})
foreach(page test-pellmar.1 pellmar-trace.1 pellmar-explore.1 pellmar.3)
    pellmar_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${PELLMAR_GZ_DIR}/${page}.gz)
endforeach()
configure_file(cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
configure_file(cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
pellmar_gzip(${PROJECT_BINARY_DIR}/changelog ${PELLMAR_GZ_DIR}/changelog.gz)
add_custom_target(pellmar_compressed ALL DEPENDS
    ${PELLMAR_GZ_DIR}/test-pellmar.1.gz ${PELLMAR_GZ_DIR}/pellmar-trace.1.gz ${PELLMAR_GZ_DIR}/pellmar-explore.1.gz
    ${PELLMAR_GZ_DIR}/pellmar.3.gz ${PELLMAR_GZ_DIR}/changelog.gz)

install(FILES ${PELLMAR_GZ_DIR}/test-pellmar.1.gz ${PELLMAR_GZ_DIR}/pellmar-trace.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES ${PELLMAR_GZ_DIR}/pellmar.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
install(FILES ${PELLMAR_GZ_DIR}/pellmar-explore.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT development)
# The examples: a C program that links the monitor, a CMake project that
# builds it, a mistaken monitor to try pellmar-explore on, one to run in
# test-pellmar too, and one whose mistake only a range beyond the default
# reaches.
install(FILES examples/README examples/tally.c examples/CMakeLists.txt examples/one_condition.c
    examples/if_for_while.c examples/log_of_gets.c
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libpellmar-dev/examples COMPONENT development)
# The JSON Schema of pellmar-explore --json's records, beside its docs.
install(FILES docs/pellmar-explore-result.schema.json
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libpellmar-dev COMPONENT development)

# The gallery of classic mistakes, which pellmar-explore's verdict points to.
install(FILES docs/mistakes.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libpellmar-dev COMPONENT development)
install(DIRECTORY docs/mistakes DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libpellmar-dev COMPONENT development)

# Completion for bash, where bash-completion loads it on first use.
set(PELLMAR_COMPLETION_INSTALL_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${PELLMAR_COMPLETION_DIR}/pellmar-trace DESTINATION ${PELLMAR_COMPLETION_INSTALL_DIR} COMPONENT programs)
install(FILES ${PELLMAR_COMPLETION_DIR}/pellmar-explore DESTINATION ${PELLMAR_COMPLETION_INSTALL_DIR}
    COMPONENT development)

foreach(component_package programs:pellmar development:libpellmar-dev)
    string(REPLACE ":" ";" pair ${component_package})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${PROJECT_BINARY_DIR}/copyright ${PELLMAR_GZ_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# cpack -G DEB: one package per component.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PELLMAR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELLMAR_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's synopsis is the first line of its own description; CPack
# puts the project's summary before it unless the summary is its default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME pellmar)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)  # dependencies from the binaries, by dpkg-shlibdeps
string(CONCAT CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "exerciser and trace tool for a producer-consumer monitor\n"
    "test-pellmar runs producer and consumer threads over pellmar, a bounded\n"
    "buffer guarded by one mutex and two condition variables, and writes a\n"
    "timestamped trace of every event. pellmar-trace proves such a trace\n"
    "correct, summarises it, draws it as an SVG picture, exports it to the\n"
    "Trace Event format for Perfetto and speedscope, or runs test-pellmar and\n"
    "does all of that as the trace comes.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpellmar-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# pellmar-explore compiles and links a user's monitor: a C and C++ compiler,
# binutils' nm and GNU ld, and elfutils' libdw, which the explorer reads its
# line tables with.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "gcc, g++, binutils, libdw1")
string(CONCAT CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "bounded-buffer monitor for producer and consumer threads\n"
    "pellmar is a producer-consumer monitor for C and C++ programs: a buffer\n"
    "of fixed capacity that holds only a count, guarded by one mutex and two\n"
    "condition variables, with a claim counter for sharing out a quota of\n"
    "work. The program that links it defines two buffer actions that the\n"
    "monitor calls back under its lock.\n"
    ".\n"
    "This package holds the header, the static library, the CMake package\n"
    "(find_package(pellmar)), the pkg-config files and the pellmar(3) manual;\n"
    "test-pellmar without its monitor as a library (pellmar-driver), which\n"
    "makes the program of a monitor of one's own; and pellmar-explore, which\n"
    "builds such a monitor against the header and proves it for every\n"
    "schedule of small configurations, or shows the shortest schedule that\n"
    "breaks it.")
include(CPack)
