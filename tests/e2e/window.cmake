# The window on a real X server: Xvfb at 1920 x 1080 with no window manager
# (and no reset when the last client leaves: each test connects anew),
# read back from the screen.  Without xvfb-run (Debian's xvfb) the tests
# skip themselves (no display).
find_package(X11)
if(X11_FOUND)
  add_executable(window_x11 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/window_x11.cpp)
  target_link_libraries(window_x11 PRIVATE molvern_demo molvern_test_support ${X11_LIBRARIES}
    GTest::gtest GTest::gtest_main)
  add_dependencies(window_x11 molvern assets)
  target_include_directories(window_x11 PRIVATE ${X11_INCLUDE_DIR})
  find_program(XVFB_RUN xvfb-run)
  function(window_test name screen)
    if(XVFB_RUN)
      add_test(NAME ${name} COMMAND ${XVFB_RUN} -a -s "-screen 0 ${screen} -nolisten tcp -noreset"
        $<TARGET_FILE:window_x11> ${ARGN})
    else()
      add_test(NAME ${name} COMMAND $<TARGET_FILE:window_x11> ${ARGN})
    endif()
    # The X server's GL and D-Bus libraries keep memory to the end (in
    # sanitizer builds they would fail the test); the host's own
    # allocations are checked for leaks by the dummy-driver tests.
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION ": skipped" RUN_SERIAL TRUE
      ENVIRONMENT "SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0;DISPLAY=")
  endfunction()
  window_test(window_x11 1920x1080x24)
  set_tests_properties(window_x11 PROPERTIES TIMEOUT 180)
  # Under a window manager (openbox) at 1366 x 768: the first window's
  # frame, and the demo's F12.  Only on request (MOLVERN_TEST_WM=1): now and
  # then the first window never comes up while openbox starts.
  window_test(window_x11_wm 1366x768x24 --gtest_filter=*FirstWindow*:*F12Writes*)
  set_tests_properties(window_x11_wm PROPERTIES TIMEOUT 60)
  set_property(TEST window_x11_wm APPEND PROPERTY ENVIRONMENT "MOLVERN_START_WM=openbox")
endif()
