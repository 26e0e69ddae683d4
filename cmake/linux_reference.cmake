# pelagor_linux_reference(TOOL OUTPUTS file... DEPENDS file... COMMENT text)
#
# In the Windows cross build: builds TOOL of the project in reference/ with the host's compilers
# and runs it on this Linux machine, writing OUTPUTS (file names) into the build's generated/
# folder. The reference project is configured once, when this build is configured.
set(PELAGOR_LINUX_REFERENCE_BUILD ${CMAKE_BINARY_DIR}/linux-reference)
if(NOT EXISTS ${PELAGOR_LINUX_REFERENCE_BUILD}/CMakeCache.txt)
  find_program(PELAGOR_HOST_CC NAMES cc gcc REQUIRED)
  find_program(PELAGOR_HOST_CXX NAMES c++ g++ REQUIRED)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/reference -B ${PELAGOR_LINUX_REFERENCE_BUILD}
            -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_COMPILER=${PELAGOR_HOST_CC} -DCMAKE_CXX_COMPILER=${PELAGOR_HOST_CXX}
            -DZOPFLI_SOURCE_DIR=${ZOPFLI_SOURCE_DIR}
    OUTPUT_QUIET RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "Could not configure reference/ for this Linux machine (see above)")
  endif()
endif()

function(pelagor_linux_reference tool)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMMENT" "OUTPUTS;DEPENDS")
  list(TRANSFORM arg_OUTPUTS PREPEND ${CMAKE_BINARY_DIR}/generated/)
  add_custom_command(
    OUTPUT ${arg_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} --build ${PELAGOR_LINUX_REFERENCE_BUILD} --target ${tool}
    COMMAND ${PELAGOR_LINUX_REFERENCE_BUILD}/${tool} ${arg_OUTPUTS}
    DEPENDS ${arg_DEPENDS} ${PROJECT_SOURCE_DIR}/reference/${tool}.cpp
            ${PROJECT_SOURCE_DIR}/reference/CMakeLists.txt
    COMMENT ${arg_COMMENT}
    VERBATIM)
endfunction()
