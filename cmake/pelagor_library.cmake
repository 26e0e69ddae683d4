# pelagor_library(NAME FOLDER [SOURCES file...] [LINKS target...])
#
# One folder of the product (src/FOLDER) as one library: static, or an interface library when it has no
# sources. Its headers are included as "FOLDER/name.h" through an include root of its own that
# holds nothing but that folder (a symbolic link to it), and the root passes on only to the
# libraries that link this one. So a folder that includes a header of a folder it doesn't link
# (one above it) fails to build: the dependencies point one way.
#
# The folders are found beside this file, so reference/ can build product folders for the Linux
# reference tools with it too.
get_filename_component(PELAGOR_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
function(pelagor_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;LINKS")
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PELAGOR_SOURCE_ROOT}/src/${folder} ${root}/${folder} SYMBOLIC)
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${PELAGOR_SOURCE_ROOT}/src/${folder}/)
    add_library(${name} STATIC ${arg_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${arg_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${arg_LINKS})
  endif()
  set_target_properties(${name} PROPERTIES PELAGOR_INCLUDE_ROOT ${root})
endfunction()
