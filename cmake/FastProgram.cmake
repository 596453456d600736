# oldfmt_fast_program(TARGET): links the program TARGET so that it starts as
# fast as a C program. Scripts run one tool per data file and most data files
# are a few KiB, so a run is mostly start-up, and start-up was mostly the
# dynamic loader binding libstdc++.so: its few thousand symbol relocations
# cost 1.7 million instructions before main, ten times the whole work of a
# small file. Linked into the program instead, the C++ runtime brings only the
# parts the program uses, already bound; the C library and zlib stay shared.
#
# - -static-libstdc++ -static-libgcc: the GCC runtime libraries as archives.
#   Their licence (the GCC Runtime Library Exception) allows this for any
#   program, and GCC ships the archives for it.
# - --gc-sections: drops the parts of those archives that nothing calls.
#
# Sanitizer and fuzzing builds keep the shared runtime, which their own
# runtimes expect. OLDFMT_STATIC_CXX_RUNTIME=OFF keeps it in any build, for a
# toolchain without the archives.
option(OLDFMT_STATIC_CXX_RUNTIME "Link the C++ runtime into the programs (fast start-up)" ON)

function(oldfmt_fast_program target)
  if(OLDFMT_STATIC_CXX_RUNTIME AND NOT OLDFMT_SANITIZE AND NOT OLDFMT_TSAN AND NOT OLDFMT_FUZZ
     AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--gc-sections)
  endif()
endfunction()
