# GoogleTest for both targets, built from the sources Debian's googletest package installs.
enable_testing()
set(KORVEL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${KORVEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Environment of every test. The tests' temporary folders lie in a short folder of the system's
# /tmp, one per build tree (named by a hash of the tree's path), so that file names in messages
# are as long wherever the clone lies: the engine cuts its message texts at 127 characters.
# Windows test processes under Wine see the Linux file system as drive Z:, so their temporary
# folder is named through it; they share one Wine prefix per build tree.
string(SHA1 KORVEL_BUILD_TREE_HASH "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${KORVEL_BUILD_TREE_HASH}" 0 10 KORVEL_BUILD_TREE_HASH)
set(KORVEL_TEST_TMP /tmp/korvel-${KORVEL_BUILD_TREE_HASH})
set(KORVEL_TEST_ENVIRONMENT "KORVEL_TEST_TMP=${KORVEL_TEST_TMP}")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(KORVEL_TEST_ENVIRONMENT "KORVEL_TEST_TMP=Z:${KORVEL_TEST_TMP}"
      "KORVEL_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endif()
# The randomized multi-process cursor test runs 30 s and the crash test kills 200 processes in
# the plain Linux build; the sanitizer and Windows runs keep the tests' short defaults.
# KORVEL_CURSOR_STRESS_SECONDS and KORVEL_CRASH_KILLS, when set, win.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows" AND NOT KORVEL_SANITIZE)
  list(APPEND KORVEL_TEST_ENVIRONMENT "KORVEL_CURSOR_STRESS_DEFAULT_SECONDS=30"
       "KORVEL_CRASH_DEFAULT_KILLS=200")
endif()

# korvel_add_test(NAME SOURCES ... LIBS ...): one test executable, registered as one ctest test
# (process start under Wine is costly, so a whole executable is one test on both targets).
function(korvel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE korvel_testing ${T_LIBS} GTest::gtest)
  target_compile_options(${name} PRIVATE ${KORVEL_WARNINGS})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 ENVIRONMENT "${KORVEL_TEST_ENVIRONMENT}")
endfunction()
