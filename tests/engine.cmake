# The engine's unit tests also run the probe's transform, draw and tri
# commands: build it with them.
add_dependencies(test_transform molvern-probe)
add_dependencies(test_draw molvern-probe)
