# The scene chain's tests run the probe over the generated data tree.
if(TARGET test_play)
  add_dependencies(test_play molvern-probe assets)
endif()
