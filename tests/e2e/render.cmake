# test_render runs molvern-render as a program (and compiles its writers in):
# build it first.
target_sources(test_render PRIVATE ${CMAKE_SOURCE_DIR}/tools/render/out.cpp)
target_link_libraries(test_render PRIVATE molvern_tools_common)
add_dependencies(test_render molvern-render assets)
