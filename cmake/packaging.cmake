# The Debian package (CPack's DEB generator): scripts/package.sh configures a
# build for prefix /usr with OLDFMT_DEBIAN_PACKAGE on and runs cpack, which
# writes oldfmt_<version>_<arch>.deb. One package holds the programs, the
# shared and static library, the header, the CMake package, oldfmt.pc and the
# man pages. Depends is computed by dpkg-shlibdeps from the binaries.
set(OLDFMT_PACKAGE_MAINTAINER "The oldfmt developers <maintainers@oldfmt.example>"
    CACHE STRING "Maintainer field of the Debian package")

if(OLDFMT_DEBIAN_PACKAGE)
  install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # A native package's changelog, compressed as Debian wants it, from the
  # version and the date of this build.
  string(TIMESTAMP OLDFMT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(oldfmt_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME oldfmt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The oldfmt developers")
set(CPACK_PACKAGE_CONTACT ${OLDFMT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # oldfmt_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OLDFMT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # the shlibs file for liboldfmt.so.<major>
# ldconfig runs by trigger when the package adds or removes liboldfmt.so.<major>.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert data files back to the format versions of earlier releases")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Nine command-line tools, one per kind of data file, convert files from their
newer file-format version back to the older one that releases 5.42 to 5.49
read. They are meant to be run by scripts: they print a few fixed lines and
tell every outcome apart by exit status, and they replace their output files
atomically.
.
The package also holds liboldfmt, the C library the tools are built on
(shared and static), its header, CMake package and pkg-config file.")
include(CPack)

# Builds the package and checks it (label package), comparing the extracted
# tools with this build's: only in a native build without sanitizers.
if(BUILD_TESTING AND OLDFMT_DEV_PROGRAMS AND NOT CMAKE_CROSSCOMPILING AND NOT OLDFMT_SANITIZE AND NOT OLDFMT_TSAN
   AND NOT OLDFMT_DEBIAN_PACKAGE)
  add_test(NAME debian_package
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/check_package.sh ${PROJECT_VERSION}
                   $<TARGET_FILE_DIR:oldfmt_scene> ${OLDFMT_TOOLS})
  set_tests_properties(debian_package PROPERTIES LABELS package TIMEOUT 1800)
endif()
