# The demo end to end, headless (SDL's dummy video and audio drivers, frames
# unpaced), in the data tree that the assets target generates: the end mark,
# the last position, a missing module, no display at all, and a key and a
# signal in a terminal; and the probe's picture commands.
set(spine_env "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;MOLVERN_FPS=0")
foreach(spine_case end-mark last missing no-display key signal)
  add_test(NAME spine_${spine_case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/spine_run.sh ${spine_case}
      $<TARGET_FILE:molvern> ${CMAKE_BINARY_DIR}/data ${CMAKE_CURRENT_BINARY_DIR}/spine)
  # The demo plays its music on the wall clock: alone.
  set_tests_properties(spine_${spine_case} PROPERTIES ENVIRONMENT "${spine_env}" TIMEOUT 300 RUN_SERIAL TRUE)
endforeach()
add_test(NAME spine_probe_pictures
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/spine_run.sh probe
    $<TARGET_FILE:molvern-probe> none ${CMAKE_CURRENT_BINARY_DIR}/spine)
set_tests_properties(spine_probe_pictures PROPERTIES TIMEOUT 120)
