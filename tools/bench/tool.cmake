# molvern-bench: each scene's frame, each ray-cast effect, each object draw and
# the start-up load, timed with Google Benchmark against one picture copy.
find_package(benchmark REQUIRED)
add_executable(molvern-bench ${CMAKE_SOURCE_DIR}/tools/bench/bench.cpp)
target_link_libraries(molvern-bench PRIVATE molvern_core benchmark::benchmark)
