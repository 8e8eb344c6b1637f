# The Wine prefix the Windows tests run in, made by the build (about 12 s,
# once), so that ctest's test discovery finds it ready.
set(TALLIX_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/mingw-wine-run.sh)
set(TALLIX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
add_custom_command(
  OUTPUT ${TALLIX_WINE_PREFIX}/.tallix-ready
  COMMAND ${CMAKE_COMMAND} -E env TALLIX_WINE_PREFIX=${TALLIX_WINE_PREFIX} ${TALLIX_WINE_RUN} --prepare
  COMMENT "Making the Wine prefix for the Windows tests"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${TALLIX_WINE_PREFIX}/.tallix-ready)
# Every test and every test discovery runs in that prefix, wherever the
# build directory is.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env TALLIX_WINE_PREFIX=${TALLIX_WINE_PREFIX} ${TALLIX_WINE_RUN})
# Tests are listed when ctest runs, not after each link: the build then never
# waits on Wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
# Listing a program's tests under Wine: the first program of a ctest run
# starts Wine's server and services, which takes 3-6 s, past GoogleTest's
# default wait of 5 s; a listing that times out fails the whole run. Every
# listing here waits up to 120 s, as long as a test may run.
function(gtest_discover_tests)
  _gtest_discover_tests(${ARGV} DISCOVERY_TIMEOUT 120)
endfunction()
