# Included right after the project() call of a WebAssembly configure
# (CMAKE_PROJECT_oldfmt_INCLUDE): emscripten's platform turns SHARED libraries
# into STATIC ones, which gives the shared and the static library one file
# name. Only the static library is built for WebAssembly; declaring shared
# libraries supported keeps the two targets apart.
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS TRUE)
