# The list of kinds (lib/kinds/kinds.txt), read for the build: one program per
# kind, the man pages' values, and a header that lets the compiler check the
# table of kinds (lib/kinds/tool_profile.h) against the list.
#
# Sets OLDFMT_TOOLS (the nine tools, in the list's order), OLDFMT_KINDS,
# OLDFMT_CONVERTING_KINDS (the kinds that have a converter), and for each
# tool OLDFMT_<tool>_KIND, _KIND_ENUM, _TARGET, _SOURCE (empty: no converter),
# _COMPRESSED and _OUT_SIZE_HEX (TRUE or FALSE).
set(OLDFMT_KIND_LIST ${PROJECT_SOURCE_DIR}/lib/kinds/kinds.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${OLDFMT_KIND_LIST})
file(STRINGS ${OLDFMT_KIND_LIST} kind_lines REGEX "^[^#]")
set(OLDFMT_TOOLS)
set(OLDFMT_KINDS)
set(OLDFMT_CONVERTING_KINDS)
set(kind_rows "")
foreach(line IN LISTS kind_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 6)
    message(FATAL_ERROR "${OLDFMT_KIND_LIST}: expected 6 fields in: ${line}")
  endif()
  list(GET fields 0 kind)
  list(GET fields 1 tool)
  list(GET fields 2 target)
  list(GET fields 3 source)
  list(GET fields 4 container)
  list(GET fields 5 out_size)
  if(NOT kind MATCHES "^[a-z]+$" OR NOT tool MATCHES "^oldfmt_[a-z]+$" OR NOT target MATCHES "^[0-9]+$"
     OR NOT source MATCHES "^([0-9]+|-)$" OR NOT container MATCHES "^(plain|compressed)$"
     OR NOT out_size MATCHES "^(hex|decimal)$")
    message(FATAL_ERROR "${OLDFMT_KIND_LIST}: a field out of its form in: ${line}")
  endif()
  string(TOUPPER "OLDFMT_KIND_${kind}" kind_enum)
  list(APPEND OLDFMT_TOOLS ${tool})
  list(APPEND OLDFMT_KINDS ${kind})
  set(OLDFMT_${tool}_KIND ${kind})
  set(OLDFMT_${tool}_KIND_ENUM ${kind_enum})
  set(OLDFMT_${tool}_TARGET ${target})
  set(source_value -1)
  if(source STREQUAL "-")
    set(OLDFMT_${tool}_SOURCE "")
  else()
    set(OLDFMT_${tool}_SOURCE ${source})
    set(source_value ${source})
    list(APPEND OLDFMT_CONVERTING_KINDS ${kind})
  endif()
  # true or false: a CMake condition and a C++ literal alike.
  set(OLDFMT_${tool}_COMPRESSED false)
  if(container STREQUAL "compressed")
    set(OLDFMT_${tool}_COMPRESSED true)
  endif()
  set(OLDFMT_${tool}_OUT_SIZE_HEX false)
  if(out_size STREQUAL "hex")
    set(OLDFMT_${tool}_OUT_SIZE_HEX true)
  endif()
  string(APPEND kind_rows "    {${kind_enum}, \"${kind}\", \"${tool}\", ${target}, ${source_value}, \
${OLDFMT_${tool}_COMPRESSED}, ${OLDFMT_${tool}_OUT_SIZE_HEX}},\n")
endforeach()
list(LENGTH OLDFMT_TOOLS OLDFMT_TOOL_COUNT)
if(NOT OLDFMT_TOOL_COUNT EQUAL 9)
  message(FATAL_ERROR "read ${OLDFMT_TOOL_COUNT} kinds from ${OLDFMT_KIND_LIST}, expected 9")
endif()

# The list as C++ for lib/kinds/kind_list_check.cpp; rewritten only when it
# changes, so that reconfiguring rebuilds nothing.
set(OLDFMT_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${OLDFMT_GENERATED_DIR}/kinds/kind_list.h CONTENT
"// Made by the build from lib/kinds/kinds.txt.
#pragma once

#include \"oldfmt/oldfmt.h\"

namespace oldfmt::kind_list {

struct Row {
    oldfmt_kind kind;
    const char* kind_name;
    const char* tool_name;
    int target;
    int source;  // -1: no converter
    bool compressed;
    bool out_size_hex;
};

inline constexpr Row kRows[] = {
@kind_rows@};

}  // namespace oldfmt::kind_list
" @ONLY)
