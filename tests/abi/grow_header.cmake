# cmake -DIN=oldfmt.h -DOUT=grown/oldfmt/oldfmt.h -P grow_header.cmake
# Writes the header as a later 2.x version could have it: every struct that
# the caller allocates (those that begin with struct_size) with one field
# appended.
file(READ "${IN}" header)
string(REGEX MATCHALL "typedef struct oldfmt_[a-z_]+ {\n    size_t struct_size" heads "${header}")
if(NOT heads)
  message(FATAL_ERROR "no struct with a struct_size in ${IN}")
endif()
foreach(head IN LISTS heads)
  string(REGEX REPLACE "typedef struct (oldfmt_[a-z_]+) .*" "\\1" name "${head}")
  string(FIND "${header}" "} ${name};" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no end of ${name} in ${IN}")
  endif()
  string(REPLACE "} ${name};" "    uint64_t field_of_a_later_version;\n} ${name};" header "${header}")
endforeach()
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${OUT}.new" "${header}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
