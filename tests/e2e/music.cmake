# The music tests run the probe as a program.
if(TARGET test_music)
  add_dependencies(test_music molvern-probe)
endif()
