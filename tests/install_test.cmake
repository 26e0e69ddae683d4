# Installs the build into a fresh prefix and checks what lands there: the command runs, the
# licence texts are the repository's, and the manual page has its sections, every log line of a
# file, and renders without a single warning in groff and mandoc.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -P install_test.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(man ${PREFIX}/share/man/man1/pelagor.1)
set(doc ${PREFIX}/share/doc/pelagor)
foreach(installed ${PREFIX}/bin/pelagor ${man} ${doc}/LICENSE ${doc}/licenses/Zopfli.txt
                  ${doc}/licenses/zlib.txt)
  if(NOT EXISTS ${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
foreach(text LICENSE licenses/Zopfli.txt licenses/zlib.txt)
  file(SHA256 ${SOURCE_DIR}/${text} expected)
  file(SHA256 ${doc}/${text} got)
  if(NOT expected STREQUAL got)
    message(FATAL_ERROR "${doc}/${text} differs from the repository's")
  endif()
endforeach()

# Its result store, were it to open one, in the prefix: never in the real home.
execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_CACHE_HOME=${PREFIX}/cache
                        ${PREFIX}/bin/pelagor --version
                OUTPUT_VARIABLE version RESULT_VARIABLE status)
file(STRINGS ${SOURCE_DIR}/CMakeLists.txt project REGEX "^project\\(Pelagor VERSION")
string(REGEX MATCH "VERSION ([0-9.]+)" project "${project}")
set(project_version ${CMAKE_MATCH_1})
if(NOT status EQUAL 0 OR NOT version MATCHES "^Pelagor v${project_version}\nZopfli [^\n]+, logarithm pinned to [^\n]+\n$")
  message(FATAL_ERROR "the installed pelagor says '${version}' (status ${status})")
endif()

# The sections, the version, and each of a file's status lines as messages.h spells them.
file(READ ${man} page)
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES)
  if(NOT page MATCHES "\n\\.SH ${section}\n")
    message(FATAL_ERROR "the manual page has no section ${section}")
  endif()
endforeach()
string(FIND "${page}" "\"Pelagor ${project_version}\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the manual page does not carry the version ${project_version}")
endif()
file(READ ${SOURCE_DIR}/src/report/messages.h messages)
foreach(name CannotOpen NotPng NotValidPng MalformedPng AboutToRecompress SaveFailed ResultFormat
             AlreadyDone)
  # The text up to its first space: the result line's fixed start.
  if(NOT messages MATCHES "k${name}\\[\\] *=[ \n]*\"([^\" ]+)")
    message(FATAL_ERROR "messages.h has no k${name}")
  endif()
  string(FIND "${page}" "${CMAKE_MATCH_1}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page lacks the log line ${CMAKE_MATCH_1}")
  endif()
endforeach()

# Rendering: groff as man(1) runs it on a UTF-8 terminal, and mandoc's linter.
find_program(GROFF groff REQUIRED)
find_program(MANDOC mandoc REQUIRED)
execute_process(COMMAND ${GROFF} -ww -z -k -Tutf8 -man ${man} ERROR_VARIABLE warnings
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff: ${warnings}")
endif()
execute_process(COMMAND ${MANDOC} -T lint ${man} OUTPUT_VARIABLE warnings ERROR_VARIABLE errors
                RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT "${warnings}${errors}" STREQUAL "")
  message(FATAL_ERROR "mandoc: ${warnings}${errors}")
endif()
file(REMOVE_RECURSE ${PREFIX})
