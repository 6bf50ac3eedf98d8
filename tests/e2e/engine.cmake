# The engine's unit tests also run the probe's transform, draw and tri
# commands: build it with them.
add_dependencies(test_transform molvern-probe)
add_dependencies(test_draw molvern-probe)
# and with the generated objects they draw at the scenes' places.
if(TARGET assets)
  add_dependencies(test_draw assets)
endif()
