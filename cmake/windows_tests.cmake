# The unit tests of the cross-compiled Windows build: GoogleTest built from Debian's sources with
# the cross compiler. Which test files they hold is decided by folder in tests/CMakeLists.txt.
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
