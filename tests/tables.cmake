add_dependencies(test_tables molvern-probe)
