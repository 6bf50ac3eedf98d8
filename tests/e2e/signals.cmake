# The signals' tests run the demo in a terminal over the generated data tree.
if(TARGET test_signals)
  add_dependencies(test_signals molvern assets)
endif()
