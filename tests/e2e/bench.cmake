# The bench's test runs it as a program over the generated data tree.
if(TARGET test_bench)
  add_dependencies(test_bench molvern-bench assets)
endif()
