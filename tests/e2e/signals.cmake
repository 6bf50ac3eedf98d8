# Every signal that ends the demo leaves the terminal's modes as they were,
# under dash and under bash, during the run and in the set-up screen.
foreach(sig_shell dash bash)
  foreach(sig_mode play setup)
    add_test(NAME signals_${sig_shell}_${sig_mode}
      COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signals_run.sh ${sig_shell} ${sig_mode}
        $<TARGET_FILE:molvern> ${CMAKE_BINARY_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/signals)
    set_tests_properties(signals_${sig_shell}_${sig_mode} PROPERTIES
      ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;MOLVERN_FPS=0" TIMEOUT 600
      RUN_SERIAL TRUE)   # signals sent after pauses on the wall clock
  endforeach()
endforeach()
