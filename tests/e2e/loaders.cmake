# The loaders' tests run the probe, the demo and the renderer over the
# generated data tree.
if(TARGET test_loaders)
  add_dependencies(test_loaders molvern-probe molvern molvern-render assets)
endif()
