# molvern-render: the demo rendered offline into a video file (through
# ffmpeg when it is on the PATH, else Y4M and WAV), and its PNG frame dumps.
add_executable(molvern-render ${CMAKE_SOURCE_DIR}/tools/render/main.cpp ${CMAKE_SOURCE_DIR}/tools/render/out.cpp)
target_link_libraries(molvern-render PRIVATE molvern_core molvern_files)
# The colour conversion is the renderer's own per-frame cost: let the
# compiler vectorise it (integer arithmetic only, so the bytes are the same).
set_source_files_properties(${CMAKE_SOURCE_DIR}/tools/render/out.cpp PROPERTIES COMPILE_OPTIONS "-O3")
