# Manual pages, installed under share/man/man1.
#
# The nine tools' pages are made by help2man from what each built tool prints
# for --help and --version (so the page and the usage say the same), with the
# sections that --help leaves out (messages, files, examples, caveats) from
# man/oldfmt-tool.h2m.in, filled in from the tool's row of the table of kinds.
# help2man runs the tools, so a cross build makes no pages for them.
# oldfmt(1) is written by hand: man/oldfmt.1.
option(OLDFMT_MAN_PAGES "Make the nine tools' manual pages with help2man (runs the built tools)" ON)
set(OLDFMT_MAKE_TOOL_PAGES ${OLDFMT_MAN_PAGES})
set(OLDFMT_MAN_PAGE_FILES)
if(OLDFMT_MAKE_TOOL_PAGES AND CMAKE_CROSSCOMPILING)
  message(STATUS "Cross build: the tools' manual pages are not made (help2man would run the tools)")
  set(OLDFMT_MAKE_TOOL_PAGES OFF)
endif()

if(OLDFMT_MAKE_TOOL_PAGES)
  find_program(OLDFMT_HELP2MAN help2man)
  if(NOT OLDFMT_HELP2MAN)
    message(FATAL_ERROR "help2man is missing: run scripts/install-deps.sh (Debian package help2man), "
                        "or configure with -DOLDFMT_MAN_PAGES=OFF to build without the tools' manual pages")
  endif()

  foreach(tool IN LISTS OLDFMT_TOOLS)
    # The values that differ between the pages, as roff.
    set(OLDFMT_TOOL ${tool})
    set(OLDFMT_KIND ${OLDFMT_${tool}_KIND})
    set(OLDFMT_TARGET ${OLDFMT_${tool}_TARGET})
    if(OLDFMT_${tool}_SOURCE STREQUAL "")
      set(OLDFMT_NAME_LINE "copy ${OLDFMT_KIND} data files of format version ${OLDFMT_TARGET} or older")
      set(OLDFMT_CONVERTER_MESSAGE "")
      set(OLDFMT_CONVERT_ERROR_MESSAGE "")
      set(OLDFMT_CAVEAT_CONVERT "")
    else()
      set(source ${OLDFMT_${tool}_SOURCE})
      set(OLDFMT_NAME_LINE "convert ${OLDFMT_KIND} data files from version ${source} to ${OLDFMT_TARGET}")
      string(CONCAT OLDFMT_CONVERTER_MESSAGE
             ".TP\n.B \"${tool}: ${source} \\-> ${OLDFMT_TARGET}\"\n"
             "The body has the version that the tool converts, and the converter runs.\n")
      string(CONCAT OLDFMT_CONVERT_ERROR_MESSAGE
             ".TP\n.B \"${tool}: convert error...\"\n"
             "The body cannot be converted: it is damaged or too short (252).\n")
      set(OLDFMT_CAVEAT_CONVERT
          "; one whose version byte is ${source} is converted into nonsense, or refused as damaged")
    endif()
    if(OLDFMT_${tool}_OUT_SIZE_HEX)
      set(OLDFMT_OUT_SIZE_LINE ".BI \"${tool}: out size = \" N \" (\" X h)")
    else()
      set(OLDFMT_OUT_SIZE_LINE ".BI \"${tool}: out size = \" N")
    endif()
    if(OLDFMT_${tool}_COMPRESSED)
      set(OLDFMT_CONTAINER compressed)
    else()
      set(OLDFMT_CONTAINER plain)
    endif()
    # \% keeps the names from being hyphenated.
    set(OLDFMT_SEE_ALSO ".BR \\%oldfmt (1)")
    foreach(other IN LISTS OLDFMT_TOOLS)
      if(NOT other STREQUAL tool)
        string(APPEND OLDFMT_SEE_ALSO ",\n.BR \\%${other} (1)")
      endif()
    endforeach()
    set(include_file ${PROJECT_BINARY_DIR}/man/${tool}.h2m)
    configure_file(${PROJECT_SOURCE_DIR}/man/oldfmt-tool.h2m.in ${include_file} @ONLY)

    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${OLDFMT_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${tool}>
              "-DNAME_LINE=${OLDFMT_NAME_LINE}" -DINCLUDE=${include_file} -DOUTPUT=${page}
              -P ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
      DEPENDS ${tool} ${include_file} ${PROJECT_SOURCE_DIR}/cmake/help2man.cmake
      COMMENT "Manual page ${tool}.1"
      VERBATIM)
    list(APPEND OLDFMT_MAN_PAGE_FILES ${page})
  endforeach()
endif()

# The page of the oldfmt command goes with the command.
set(OLDFMT_INSTALLED_PAGES ${OLDFMT_MAN_PAGE_FILES})
if(TARGET oldfmt)
  list(APPEND OLDFMT_INSTALLED_PAGES ${PROJECT_SOURCE_DIR}/man/oldfmt.1)
endif()
# The Debian package has them compressed.
if(OLDFMT_DEBIAN_PACKAGE)
  set(compressed_pages)
  foreach(page IN LISTS OLDFMT_INSTALLED_PAGES)
    get_filename_component(name ${page} NAME)
    set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
    add_custom_command(OUTPUT ${compressed} COMMAND gzip -9nc ${page} > ${compressed} DEPENDS ${page} VERBATIM)
    list(APPEND compressed_pages ${compressed})
  endforeach()
  set(OLDFMT_INSTALLED_PAGES ${compressed_pages})
endif()
if(OLDFMT_INSTALLED_PAGES)
  add_custom_target(oldfmt_man_pages ALL DEPENDS ${OLDFMT_INSTALLED_PAGES})
  install(FILES ${OLDFMT_INSTALLED_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()

# Every page renders without a warning (label docs).
if(BUILD_TESTING)
  # Without the tools' pages, oldfmt(1) refers to pages that are not there.
  set(check_options --no-refs)
  set(pages_to_check ${PROJECT_SOURCE_DIR}/man/oldfmt.1)
  if(OLDFMT_MAKE_TOOL_PAGES)
    set(check_options --tools $<TARGET_FILE_DIR:oldfmt_scene>)
    list(APPEND pages_to_check ${OLDFMT_MAN_PAGE_FILES})
  endif()
  add_test(NAME man_pages
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/check_man_pages.sh ${check_options} ${pages_to_check})
  set_tests_properties(man_pages PROPERTIES LABELS docs)
endif()
