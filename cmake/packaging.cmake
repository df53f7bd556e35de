# What `cmake --install` puts under its prefix, and the package CPack makes of it. Three layouts:
# - Windows: the .zip, one folder romsift-VERSION-win64/ with romsift.exe, README.txt (for a
#   Windows user) and LICENSE.txt, both with CR LF line ends.
# - Emscripten: the web .zip, one folder romsift-VERSION-web/ with the page (web/CMakeLists.txt).
# - ROMSIFT_STATIC: the portable tarball, one folder romsift-VERSION-linux-ARCH/ with the static
#   romsift, its manual page, the user's README.md (as in the .deb) and LICENSE.
# - Otherwise the .deb (and `cmake --install --prefix DIR`): bin/romsift, the compressed manual
#   page, and under share/doc/romsift/ a user's README.md (README.md without the sections on
#   building, packaging and the code), Debian's copyright file made from LICENSE and a changelog
#   made from NEWS.
include(GNUInstallDirs)

set(ROMSIFT_MAINTAINER "Placeholder Packager (set ROMSIFT_MAINTAINER) <packager@example.org>"
    CACHE STRING "The package's maintainer, \"Name <address>\": set it when you build a package")

set(doc_out ${PROJECT_BINARY_DIR}/package-docs)
set(doc_script ${PROJECT_SOURCE_DIR}/cmake/doc_files.cmake)
set(man_page ${PROJECT_SOURCE_DIR}/docs/romsift.1)
find_program(ROMSIFT_GZIP gzip)

# One generated document: OUTPUT is made from INPUT by doc_files.cmake's step WHAT.
function(romsift_doc output what input)
  add_custom_command(OUTPUT ${doc_out}/${output}
    COMMAND ${CMAKE_COMMAND} -DWHAT=${what} -DIN=${input} -DOUT=${doc_out}/${output}
            -DPACKAGE=${PROJECT_NAME} -DMAINTAINER=${ROMSIFT_MAINTAINER} -P ${doc_script}
    DEPENDS ${input} ${doc_script} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY ROMSIFT_DOC_OUTPUTS ${doc_out}/${output})
endfunction()

# A file compressed as Debian keeps them: -n stores no name or time, so two builds match.
function(romsift_gzip output input)
  add_custom_command(OUTPUT ${doc_out}/${output}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${input} ${doc_out}/${output}
    COMMAND ${ROMSIFT_GZIP} -9nf ${doc_out}/${output}
    DEPENDS ${input} VERBATIM)
  set_property(GLOBAL APPEND PROPERTY ROMSIFT_DOC_OUTPUTS ${doc_out}/${output}.gz)
endfunction()

if(EMSCRIPTEN)
  set(ROMSIFT_LAYOUT web)
  install(DIRECTORY ${ROMSIFT_WEB_FOLDER}/ DESTINATION .)
elseif(WIN32)
  set(ROMSIFT_LAYOUT zip)
  romsift_doc(README.txt crlf ${PROJECT_SOURCE_DIR}/docs/README-windows.txt)
  romsift_doc(LICENSE.txt crlf ${PROJECT_SOURCE_DIR}/LICENSE)
  install(TARGETS romsift RUNTIME DESTINATION .)
  install(FILES ${doc_out}/README.txt ${doc_out}/LICENSE.txt DESTINATION .)
elseif(ROMSIFT_STATIC)
  set(ROMSIFT_LAYOUT tgz)
  romsift_doc(README.md user-readme ${PROJECT_SOURCE_DIR}/README.md)
  install(TARGETS romsift RUNTIME DESTINATION .)
  install(FILES ${man_page} ${doc_out}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  set(ROMSIFT_LAYOUT deb)
  if(NOT ROMSIFT_GZIP)
    message(FATAL_ERROR "gzip is needed for the manual page and the changelog")
  endif()
  romsift_gzip(romsift.1 ${man_page})
  romsift_doc(copyright copyright ${PROJECT_SOURCE_DIR}/LICENSE)
  romsift_doc(changelog changelog ${PROJECT_SOURCE_DIR}/NEWS)
  romsift_gzip(changelog ${doc_out}/changelog)
  romsift_doc(README.md user-readme ${PROJECT_SOURCE_DIR}/README.md)
  install(TARGETS romsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${doc_out}/romsift.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${doc_out}/README.md ${doc_out}/copyright ${doc_out}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME})
endif()
get_property(doc_outputs GLOBAL PROPERTY ROMSIFT_DOC_OUTPUTS)
add_custom_target(package_docs ALL DEPENDS ${doc_outputs})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The ROMSIFT developers")
set(CPACK_PACKAGE_CONTACT "${ROMSIFT_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build")

if(ROMSIFT_LAYOUT STREQUAL "zip")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
elseif(ROMSIFT_LAYOUT STREQUAL "web")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-web)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES OFF)
elseif(ROMSIFT_LAYOUT STREQUAL "tgz")
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} arch)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${arch})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ROMSIFT_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Lines of at most 72 characters; CPack indents them as the control file wants.
  set(CPACK_PACKAGE_DESCRIPTION
      "ROMSIFT reads the DOS flasher program in which Lite-ON or BenQ ships
the firmware of a CD-RW writer, and writes the firmware it finds as
plain binary files of whole 16384-byte blocks, for flashing with other
tools. It knows generic Lite-ON images, typed firmware pieces and BenQ
images, and it never changes the flasher.")
  # The run-time libraries the binary links, found by dpkg-shlibdeps when it is there.
  find_program(ROMSIFT_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(ROMSIFT_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()

include(CPack)
