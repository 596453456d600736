# The Debian packages (CPack's DEB generator, one package per install
# component): scripts/package.sh configures a build for prefix /usr with
# OLDFMT_DEBIAN_PACKAGE on and runs cpack, which writes, as Debian splits a
# library,
#   liboldfmt<N>_<version>_<arch>.deb   the shared library (N: its SONAME's number)
#   liboldfmt-dev_<version>_<arch>.deb  header, static library, the .so link, CMake and pkg-config files
#   oldfmt_<version>_<arch>.deb         the ten programs and their man pages
#   python3-oldfmt_<version>_all.deb    the Python module (ctypes over the library)
# Depends is computed by dpkg-shlibdeps from the binaries; liboldfmt-dev also
# depends on the shared library of its own version. Release 1.0.0 shipped all
# of it in one package named oldfmt: Breaks/Replaces let the new packages take
# its files over.
set(OLDFMT_PACKAGE_MAINTAINER "The oldfmt developers <maintainers@oldfmt.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(OLDFMT_LIBRARY_PACKAGE liboldfmt${PROJECT_VERSION_MAJOR})
set(OLDFMT_PACKAGES programs oldfmt library ${OLDFMT_LIBRARY_PACKAGE} development liboldfmt-dev
    python python3-oldfmt)

if(OLDFMT_DEBIAN_PACKAGE)
  # Each package carries the copyright file and a native package's changelog,
  # compressed as Debian wants it, from the version and the date of this build.
  string(TIMESTAMP OLDFMT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(oldfmt_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  set(rest ${OLDFMT_PACKAGES})
  while(rest)
    list(POP_FRONT rest component package)
    install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endwhile()
else()
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)
endif()

# The browser page in one file (build/web/oldfmt.html, from scripts/web.sh),
# when the build is given it: scripts/package.sh does so.
set(OLDFMT_WEB_PAGE "" CACHE FILEPATH "The one-file page to install into share/oldfmt, or empty")
if(OLDFMT_WEB_PAGE)
  install(FILES ${OLDFMT_WEB_PAGE} DESTINATION ${CMAKE_INSTALL_DATADIR}/oldfmt COMPONENT programs)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs library development python)
set(CPACK_PACKAGE_NAME oldfmt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The oldfmt developers")
set(CPACK_PACKAGE_CONTACT ${OLDFMT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Staged under DESTDIR, so the install step sees the real prefix (oldfmt.pc
# writes it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${OLDFMT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE oldfmt)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shlibs file for the SONAME; only the library package has a shared object.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Each package's description below starts with its synopsis line, so no
# CPACK_PACKAGE_DESCRIPTION_SUMMARY is set (CPack would put it in front).

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME oldfmt)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "convert data files back to the format versions of earlier releases
Nine command-line tools, one per kind of data file, convert files from their
newer file-format version back to the older one that releases 5.42 to 5.49
read. They are meant to be run by scripts: they print a few fixed lines and
tell every outcome apart by exit status, and they replace their output files
atomically.
.
The command oldfmt identifies, inspects, checks and converts whole folders
of data files of every kind.")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${OLDFMT_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "library converting data files back to the format versions of earlier releases
liboldfmt reads, identifies and converts data files of nine kinds from their
newer file-format version back to the older one that releases 5.42 to 5.49
read, byte for byte as the oldfmt tools do.
.
This package holds the shared library.")
# ldconfig runs by trigger when the package adds or removes the library.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liboldfmt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${OLDFMT_LIBRARY_PACKAGE} (= ${PROJECT_VERSION}), zlib1g-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)  # a static library and a link: nothing to compute
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files of liboldfmt, the data file conversion library
liboldfmt reads, identifies and converts data files of nine kinds from their
newer file-format version back to the older one that releases 5.42 to 5.49
read, byte for byte as the oldfmt tools do.
.
This package holds the header, the static library and the files that CMake
(find_package(oldfmt)) and pkg-config (oldfmt.pc) need to build against it.")

# Pure Python: one package for every architecture, loading the library
# package's liboldfmt.so.2 of at least this version (the report calls).
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-oldfmt)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${OLDFMT_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python module converting data files back to earlier format versions
The module oldfmt converts, checks and inspects data files of nine kinds,
from their newer file-format version back to the older one that releases
5.42 to 5.49 read, byte for byte as the oldfmt tools do. It calls liboldfmt
through ctypes and gives each file's record as the oldfmt command prints it.")

# The files these packages take over from the single package of release 1.0.0.
foreach(component LIBRARY DEVELOPMENT)
  set(CPACK_DEBIAN_${component}_PACKAGE_BREAKS "oldfmt (<< 2.0.0)")
  set(CPACK_DEBIAN_${component}_PACKAGE_REPLACES "oldfmt (<< 2.0.0)")
endforeach()
include(CPack)

# Builds the packages and checks them (label package), comparing the extracted
# tools with this build's: only in a native build without sanitizers.
if(BUILD_TESTING AND OLDFMT_DEV_PROGRAMS AND NOT CMAKE_CROSSCOMPILING AND NOT OLDFMT_SANITIZE AND NOT OLDFMT_TSAN
   AND NOT OLDFMT_DEBIAN_PACKAGE)
  add_test(NAME debian_package
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/check_package.sh ${PROJECT_VERSION}
                   $<TARGET_FILE_DIR:oldfmt_scene> ${OLDFMT_TOOLS})
  set_tests_properties(debian_package PROPERTIES LABELS package TIMEOUT 1800)
endif()
