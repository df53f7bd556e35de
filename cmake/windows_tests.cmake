# The unit tests of the cross-compiled Windows build: GoogleTest built from Debian's sources with
# the cross compiler, and the test files that need a POSIX host (pseudo-terminals, errno on real
# files, fault injection) left out of romsift_tests. Such a file is known by its path under tests/
# (posix, terminal, pty or reliability in it) or by a POSIX header among its includes.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING AND ROMSIFT_TESTS))
  return()
endif()

set(ROMSIFT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows tests")
if(NOT EXISTS ${ROMSIFT_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "The Windows tests need GoogleTest's sources in ${ROMSIFT_GTEST_SOURCE} "
                      "(Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ROMSIFT_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# find_package(GTest) then finds the targets just made (GTest::gtest_main, GTest::gmock).
set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest-windows CACHE PATH "" FORCE)

function(romsift_drop_posix_tests)
  if(NOT TARGET romsift_tests)
    return()
  endif()
  get_target_property(sources romsift_tests SOURCES)
  set(kept)
  set(dropped)
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/tests ${source})
    set(posix_includes)
    if(NOT name MATCHES "(posix|terminal|pty|reliability)")
      file(STRINGS ${source} posix_includes REGEX
           "^#include <(unistd|fcntl|termios|pty|util|spawn|poll|dirent|signal|pwd)\\.h>|^#include <sys/|^#include \"services/posix_")
    endif()
    if(name MATCHES "(posix|terminal|pty|reliability)" OR posix_includes)
      list(APPEND dropped ${name})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  set_property(TARGET romsift_tests PROPERTY SOURCES ${kept})
  if(dropped)
    list(JOIN dropped ", " dropped_text)
    message(STATUS "Windows tests: left out the POSIX-only ${dropped_text}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL romsift_drop_posix_tests)
