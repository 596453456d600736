# cmake -DHELP2MAN=... -DPROGRAM=... -DNAME_LINE=... -DINCLUDE=... -DOUTPUT=... -P help2man.cmake
#
# Makes a tool's manual page with help2man and gives the headings that
# help2man leaves as subsections their places: "Exit status:" becomes the
# EXIT STATUS section, and the trailing colons of the others go.
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1 "--name=${NAME_LINE}" --include=${INCLUDE}
          --output=${OUTPUT}.tmp ${PROGRAM}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
file(READ ${OUTPUT}.tmp page)
file(REMOVE ${OUTPUT}.tmp)
string(REPLACE ".SS \"Exit status:\"" ".SH \"EXIT STATUS\"" page "${page}")
string(REGEX REPLACE "\n\\.SS \"([^\"\n]*):\"\n" "\n.SS \"\\1\"\n" page "${page}")
foreach(section "SYNOPSIS" "DESCRIPTION" "OPTIONS" "EXIT STATUS" "MESSAGES" "FILES" "EXAMPLES" "CAVEATS" "SEE ALSO")
  if(NOT page MATCHES "\n\\.SH \"?${section}\"?\n")
    message(FATAL_ERROR "${OUTPUT}: no ${section} section; has --help or the include file changed?")
  endif()
endforeach()
file(WRITE ${OUTPUT} "${page}")
