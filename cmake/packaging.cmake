# What `cmake --install` puts under its prefix, and the packages CPack makes of it: a .deb
# (program, manual page, README, LICENSE) on Debian and Ubuntu, a .zip (romsift.exe, README,
# LICENSE) for Windows.
include(GNUInstallDirs)

set(ROMSIFT_DOCS)
foreach(doc README.md LICENSE)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
    list(APPEND ROMSIFT_DOCS ${PROJECT_SOURCE_DIR}/${doc})
  endif()
endforeach()

if(WIN32)
  install(FILES ${ROMSIFT_DOCS} DESTINATION .)
else()
  install(FILES ${ROMSIFT_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian keeps manual pages compressed; -n leaves no time stamp, so the package is repeatable.
  find_program(ROMSIFT_GZIP gzip)
  set(man_page ${PROJECT_SOURCE_DIR}/docs/romsift.1)
  if(NOT EXISTS ${man_page})
    message(WARNING "No manual page at ${man_page}: none is installed")
  elseif(ROMSIFT_GZIP)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/romsift.1.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${man_page} ${PROJECT_BINARY_DIR}/man/romsift.1
      COMMAND ${ROMSIFT_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/romsift.1
      DEPENDS ${man_page} VERBATIM)
    add_custom_target(manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/man/romsift.1.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/romsift.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(CPACK_PACKAGE_NAME romsift)
set(CPACK_PACKAGE_VENDOR "The ROMSIFT developers")
set(CPACK_PACKAGE_CONTACT "The ROMSIFT developers <romsift@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build")
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME romsift-${PROJECT_VERSION}-win64)
  # The files at the top of the archive, not in a folder of their own.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGE_DESCRIPTION
      "ROMSIFT reads the DOS flasher program in which Lite-ON or BenQ ships the firmware of a CD-RW writer and writes the firmware it finds as plain binary files of whole 16384-byte blocks, for flashing with other tools.")
  # The run-time libraries the binary links, found by dpkg-shlibdeps when it is there.
  find_program(ROMSIFT_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(ROMSIFT_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
  endif()
endif()

include(CPack)
