# Tests that run the probe as a program need it built first.
add_dependencies(test_tables molvern-probe)
add_dependencies(test_lines molvern-probe)
if(TARGET test_probe)
  add_dependencies(test_probe molvern-probe)
endif()
