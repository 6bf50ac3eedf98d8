# The demo's and the probe's end-to-end tests run them over the generated
# data tree.
if(TARGET test_spine)
  add_dependencies(test_spine molvern molvern-probe assets)
endif()
