# The file formats the probe and the renderer write (PNG frames, WAV sound).
find_package(PNG REQUIRED)
add_library(molvern_files STATIC ${CMAKE_SOURCE_DIR}/tools/files/files.cpp)
target_include_directories(molvern_files PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(molvern_files PUBLIC PNG::PNG)
target_link_libraries(molvern-probe PRIVATE molvern_files)
