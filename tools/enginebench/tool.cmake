# enginebench: the cost of one object frame as a ratio to one picture copy.
add_executable(enginebench ${CMAKE_SOURCE_DIR}/tools/enginebench/enginebench.cpp)
target_link_libraries(enginebench PRIVATE molvern_core)
