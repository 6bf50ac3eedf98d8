# The window on a real X server: Xvfb at 1920 x 1080 with no window manager
# (and no reset when the last client leaves: each test connects anew),
# read back from the screen.  Without xvfb-run (Debian's xvfb) the test is
# skipped.
find_package(X11)
if(X11_FOUND)
  add_executable(window_x11 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_x11.cpp)
  target_link_libraries(window_x11 PRIVATE molvern_demo molvern_test_support ${X11_LIBRARIES}
    GTest::gtest GTest::gtest_main)
  add_dependencies(window_x11 molvern assets)
  target_include_directories(window_x11 PRIVATE ${X11_INCLUDE_DIR})
  add_test(NAME window_x11
    COMMAND sh -c "command -v xvfb-run >/dev/null || { echo 'no xvfb-run: skipped'; exit 77; }
      exec xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp -noreset' '$<TARGET_FILE:window_x11>'")
  # The X server's GL and D-Bus libraries keep memory to the end (in
  # sanitizer builds they would fail the test); the host's own allocations
  # are checked for leaks by the dummy-driver tests.
  set_tests_properties(window_x11 PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 RUN_SERIAL TRUE
    ENVIRONMENT "SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0")
  # Under a window manager (openbox) at 1366 x 768: the first window's
  # frame, and the demo's F12.  Only on request (MOLVERN_TEST_WM=1): now and
  # then the first window never comes up while openbox starts.
  add_test(NAME window_x11_wm
    COMMAND sh -c "[ -n \"$MOLVERN_TEST_WM\" ] && command -v xvfb-run >/dev/null && command -v openbox >/dev/null ||
        { echo 'not asked for (MOLVERN_TEST_WM=1), or no xvfb-run or openbox: skipped'; exit 77; }
      exec xvfb-run -a -s '-screen 0 1366x768x24 -nolisten tcp -noreset' sh -c 'openbox & export WINDOW_MANAGER=openbox;
        \"$0\" --gtest_filter=*FirstWindow*:*F12Writes*; status=$?; kill $!; exit $status' '$<TARGET_FILE:window_x11>'")
  set_tests_properties(window_x11_wm PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60 RUN_SERIAL TRUE
    ENVIRONMENT "SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0")
endif()
