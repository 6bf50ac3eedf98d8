# fxbench: the cost of one frame of each ray-cast effect as a ratio to one
# flip_512_384 of a Picture in the same run, for each pixel pass.
add_executable(fxbench ${CMAKE_SOURCE_DIR}/tools/fxbench/fxbench.cpp)
target_link_libraries(fxbench PRIVATE molvern_core)
