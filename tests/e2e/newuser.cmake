# The new user's tests run the demo, the renderer and the probe, and an
# installed copy of the build.
if(TARGET test_newuser)
  add_dependencies(test_newuser molvern molvern-render molvern-probe assets)
endif()
