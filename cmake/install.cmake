# Installing the programs, the monitor as a library (header, static archive,
# CMake package, pkg-config file) and the man pages; and the Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS test-pellmar pellmar-trace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pellmar_archive EXPORT pellmarTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES pellmar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(PELLMAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pellmar)
install(EXPORT pellmarTargets NAMESPACE pellmar:: DESTINATION ${PELLMAR_CMAKE_DIR})
configure_package_config_file(cmake/pellmarConfig.cmake.in ${PROJECT_BINARY_DIR}/pellmarConfig.cmake
    INSTALL_DESTINATION ${PELLMAR_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pellmarConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pellmarConfig.cmake ${PROJECT_BINARY_DIR}/pellmarConfigVersion.cmake
    DESTINATION ${PELLMAR_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the install prefix may
# be chosen at install time (cmake --install --prefix ...).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    message(FATAL_ERROR "pellmar.pc needs CMAKE_INSTALL_LIBDIR relative to the prefix")
endif()
file(RELATIVE_PATH PELLMAR_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" PELLMAR_PC_TO_PREFIX "${PELLMAR_PC_TO_PREFIX}")
configure_file(cmake/pellmar.pc.in ${PROJECT_BINARY_DIR}/pellmar.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pellmar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES man/test-pellmar.1 man/pellmar-trace.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES man/pellmar.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pellmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bounded-buffer monitor for producer and consumer threads, and its test driver")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "pellmar is a producer-consumer monitor (one mutex, two condition variables,\n"
    "a buffer of fixed capacity that holds only a count) that C and C++ programs\n"
    "link as a static library.\n"
    "This package holds the library (header, archive, CMake package and\n"
    "pkg-config file), test-pellmar, which runs producer and consumer threads\n"
    "over it and writes a timestamped trace of every event, pellmar-trace,\n"
    "which checks, summarises and draws such a trace, and their man pages.")
set(CPACK_PACKAGE_CONTACT "pellmar developers <pellmar@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dependencies from the binaries, by dpkg-shlibdeps
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
