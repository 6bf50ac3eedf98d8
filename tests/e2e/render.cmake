# test_render runs molvern-render as a program (and compiles its writers in):
# build it first.
target_sources(test_render PRIVATE ${CMAKE_SOURCE_DIR}/tools/render/convert.cpp)
target_link_libraries(test_render PRIVATE molvern_output)
target_include_directories(test_render PRIVATE ${tools_include})
add_dependencies(test_render molvern-render assets)
