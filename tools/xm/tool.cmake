# The .xm writer shared by the asset generator and the tests.
add_library(molvern_xm STATIC ${CMAKE_SOURCE_DIR}/tools/xm/xmwrite.cpp)
target_include_directories(molvern_xm PUBLIC ${CMAKE_SOURCE_DIR})
