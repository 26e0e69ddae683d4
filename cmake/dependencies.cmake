# zlib as CMake's imported target ZLIB::ZLIB, and Zopfli built here from Debian's `zopfli` source
# package, for Linux and the Windows cross build alike. The source is fetched once into the build
# folder by scripts/fetch_zopfli_source.sh, or taken from -DZOPFLI_SOURCE_DIR=<unpacked tree>.
#
# Two of the library's units are not compiled as they are: deflate.c and squeeze.c are each
# included by a unit of the core (recompress/zopfli_block_writer.c, zopfli_symbol_stats.c) that
# exports the static functions the core's deflate drives (the block writer, the symbol statistics).
find_package(ZLIB REQUIRED)

if(NOT ZOPFLI_SOURCE_DIR)
  execute_process(
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch_zopfli_source.sh ${CMAKE_BINARY_DIR}/zopfli-source
    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0 OR NOT fetched)
    message(FATAL_ERROR "Zopfli's source is needed to build (see the message above), "
                        "or give an unpacked tree with -DZOPFLI_SOURCE_DIR=...")
  endif()
  set(ZOPFLI_SOURCE_DIR ${fetched} CACHE PATH "Unpacked Zopfli 1.0.3 source tree")
endif()
if(NOT EXISTS ${ZOPFLI_SOURCE_DIR}/src/zopfli/deflate.c)
  message(FATAL_ERROR "ZOPFLI_SOURCE_DIR=${ZOPFLI_SOURCE_DIR} holds no src/zopfli/deflate.c")
endif()

set(ZOPFLI_SRC ${ZOPFLI_SOURCE_DIR}/src/zopfli)
add_library(zopfli STATIC
  ${ZOPFLI_SRC}/blocksplitter.c ${ZOPFLI_SRC}/cache.c ${ZOPFLI_SRC}/hash.c
  ${ZOPFLI_SRC}/katajainen.c ${ZOPFLI_SRC}/lz77.c ${ZOPFLI_SRC}/tree.c ${ZOPFLI_SRC}/util.c
  ${ZOPFLI_SRC}/zlib_container.c ${ZOPFLI_SRC}/gzip_container.c ${ZOPFLI_SRC}/zopfli_lib.c
  ${CMAKE_CURRENT_LIST_DIR}/../recompress/zopfli_block_writer.c
  ${CMAKE_CURRENT_LIST_DIR}/../recompress/zopfli_symbol_stats.c)
# <zopfli/deflate.h> for the core, "deflate.c" for the including units.
target_include_directories(zopfli PUBLIC ${ZOPFLI_SOURCE_DIR}/src
                                  PRIVATE ${ZOPFLI_SRC} ${CMAKE_CURRENT_LIST_DIR}/..)
# The library's own code at -O3 (5% fewer instructions than Debian's -O2), with the same
# arithmetic: no fast-math, no contraction of a*b+c into one rounding, since the output must equal
# Debian's build bit for bit. Its warnings are not ours to fix.
target_compile_options(zopfli PRIVATE -O3 -ffp-contract=off -w)
# The library compares 8 bytes at a time through misaligned pointers (GetMatch in lz77.c), on
# purpose: a sanitizer build must not report that as ours.
target_compile_options(zopfli PRIVATE -fno-sanitize=alignment)
target_link_libraries(zopfli PUBLIC $<$<NOT:$<PLATFORM_ID:Windows>>:m>)
add_library(Zopfli::Zopfli ALIAS zopfli)
