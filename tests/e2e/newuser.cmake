# The programs as a new user meets them (tests/e2e/newuser_run.sh): help and
# version, finding the data tree, the reason a run ends at once, Ctrl-C, and
# an installed copy.
foreach(newuser_case help say-why data ctrl-c install)
  add_test(NAME newuser_${newuser_case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/newuser_run.sh ${newuser_case}
      ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/newuser)
  set_tests_properties(newuser_${newuser_case} PROPERTIES TIMEOUT 300
    ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;MOLVERN_FPS=0")
endforeach()
# These type into a terminal after pauses on the wall clock.
set_tests_properties(newuser_ctrl-c newuser_install PROPERTIES RUN_SERIAL TRUE)
