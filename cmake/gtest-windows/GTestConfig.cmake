# GoogleTest as built from source by cmake/windows_tests.cmake: its targets already exist.
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main OR NOT TARGET GTest::gmock)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "GoogleTest's targets were not built by cmake/windows_tests.cmake")
endif()
