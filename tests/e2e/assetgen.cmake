# The asset generator's test runs the generator as a program: build it first.
if(TARGET test_assetgen AND TARGET molvern-assets)
  add_dependencies(test_assetgen molvern-assets)
endif()
