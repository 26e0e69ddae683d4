# The Debian package: `cpack -G DEB` in a build makes pelagor_VERSION_ARCH.deb holding the command
# (/usr/bin/pelagor), its manual page compressed (/usr/share/man/man1/pelagor.1.gz), the licences
# as Debian's machine-readable /usr/share/doc/pelagor/copyright and a changelog.gz, as Debian
# policy places them. Included by shell/CMakeLists.txt once the command's install rules are made:
#   component "command": the binary, in both `cmake --install` and the package;
#   component "local":   the plain manual page and licence texts of `cmake --install`;
#   component "debian":  the package's own files, installed only by the package.
find_program(PELAGOR_GZIP gzip REQUIRED)
set(debian_build ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${debian_build})
configure_file(${PROJECT_SOURCE_DIR}/doc/debian/changelog.in ${debian_build}/changelog @ONLY)
# gzip -9n: the best compression and no name or time stamp in the header (lintian asks both).
add_custom_command(
  OUTPUT ${debian_build}/pelagor.1.gz ${debian_build}/changelog.gz
  COMMAND ${PELAGOR_GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/pelagor.1 > ${debian_build}/pelagor.1.gz
  COMMAND ${PELAGOR_GZIP} -9nc ${debian_build}/changelog > ${debian_build}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/pelagor.1 ${debian_build}/changelog
  COMMENT "Compressing the manual page and changelog for the Debian package")
add_custom_target(pelagor_debian_files ALL DEPENDS ${debian_build}/pelagor.1.gz
                                                   ${debian_build}/changelog.gz)
install(FILES ${debian_build}/pelagor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/doc/debian/copyright ${debian_build}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pelagor COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelagor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Pelagor maintainers")
set(CPACK_PACKAGE_CONTACT "Pelagor maintainers <maintainers@pelagor.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PNG optimiser that keeps the image data byte for byte")
# The extended description; CPack indents it and marks the empty line as a paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Pelagor makes PNG files smaller by deflating their image data again with
the Zopfli encoder; the filtered scanlines stay the same byte for byte.
Each file is rewritten safely in place, with a backup unless told not to.

The pelagor command runs a batch over files and folders on every core.
For pipelines it writes JSON records, reads path lists (NUL-separated
too), makes dry runs, checks that files are already optimised (a CI
gate) and can keep the files' times.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # pelagor_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dpkg-shlibdeps: libc, libstdc++, zlib, libpng, libdeflate,
                                        # SQLite, libcrypto
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of the components "command" and "debian", without "local".
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL command debian)
set(CPACK_SET_DESTDIR OFF)
include(CPack)
