# zlib and Zopfli as imported targets: ZLIB::ZLIB from CMake's own module, Zopfli::Zopfli from the
# installed library (Debian's libzopfli-dev, or a prefix given with -DZOPFLI_ROOT=...).
find_package(ZLIB REQUIRED)

find_path(ZOPFLI_INCLUDE_DIR zopfli/zopfli.h HINTS ${ZOPFLI_ROOT}/include)
find_library(ZOPFLI_LIBRARY NAMES zopfli HINTS ${ZOPFLI_ROOT}/lib)
if(NOT ZOPFLI_INCLUDE_DIR OR NOT ZOPFLI_LIBRARY)
  message(FATAL_ERROR "Zopfli not found: install libzopfli-dev or set ZOPFLI_ROOT")
endif()
add_library(Zopfli::Zopfli UNKNOWN IMPORTED)
set_target_properties(Zopfli::Zopfli PROPERTIES
  IMPORTED_LOCATION ${ZOPFLI_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ZOPFLI_INCLUDE_DIR})
