# The release zip as a user gets it: prints its listing, unpacks it afresh into UNPACKED and checks
# that it holds exactly one folder PACKAGE with pelagor.exe, pelagor-cli.exe, README.txt,
# LICENSE.txt and the libraries' licence texts in licenses/, each the repository's own.
# Usage: cmake -DZIP=... -DPACKAGE=... -DUNPACKED=... -DSOURCE=... -P check_package.cmake
foreach(variable ZIP PACKAGE UNPACKED SOURCE)
  if(NOT ${variable})
    message(FATAL_ERROR "check_package: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tvf ${ZIP} RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "check_package: ${ZIP} can't be read")
endif()
file(REMOVE_RECURSE ${UNPACKED})
file(MAKE_DIRECTORY ${UNPACKED})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${UNPACKED}
                RESULT_VARIABLE unpacked)
if(NOT unpacked EQUAL 0)
  message(FATAL_ERROR "check_package: ${ZIP} can't be unpacked")
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${UNPACKED} ${UNPACKED}/*)
list(SORT found)
set(licences Zopfli.txt zlib.txt libpng.txt libdeflate.txt SQLite.txt)
set(expected ${PACKAGE}/LICENSE.txt ${PACKAGE}/README.txt ${PACKAGE}/pelagor-cli.exe
             ${PACKAGE}/pelagor.exe)
foreach(licence ${licences})
  list(APPEND expected ${PACKAGE}/licenses/${licence})
endforeach()
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "check_package: the zip holds\n  ${found}\nbut should hold\n  ${expected}")
endif()

set(pairs "LICENSE|LICENSE.txt")
foreach(licence ${licences})
  list(APPEND pairs "licenses/${licence}|licenses/${licence}")
endforeach()
foreach(pair ${pairs})
  string(REPLACE "|" ";" pair ${pair})
  list(GET pair 0 original)
  list(GET pair 1 shipped)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE}/${original}
                          ${UNPACKED}/${PACKAGE}/${shipped} RESULT_VARIABLE different)
  if(NOT different EQUAL 0)
    message(FATAL_ERROR "check_package: ${shipped} is not the repository's ${original}")
  endif()
endforeach()
message(STATUS "check_package: ${ZIP} holds what it should")
