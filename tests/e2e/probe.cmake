# Unit tests that run the probe as a program need it built first.
add_dependencies(test_tables molvern-probe)
add_dependencies(test_lines molvern-probe)
