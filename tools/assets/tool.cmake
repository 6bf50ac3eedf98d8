# molvern-assets: the generator of the data tree, and the build step that runs
# it into ${CMAKE_BINARY_DIR}/data whenever the generator changes.
find_package(Freetype REQUIRED)
file(GLOB assets_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/assets/*.cpp)
add_executable(molvern-assets ${assets_sources})
target_include_directories(molvern-assets PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(molvern-assets PRIVATE JPEG::JPEG Freetype::Freetype Threads::Threads
  molvern_xm)
# The generator is a build step, not code under test: keep it optimised and
# uninstrumented even in sanitizer builds, so a fresh build stays quick.
target_compile_options(molvern-assets PRIVATE -O2 -fno-sanitize=all)

set(assets_stamp ${CMAKE_BINARY_DIR}/data/.stamp)
add_custom_command(
  OUTPUT ${assets_stamp}
  COMMAND $<TARGET_FILE:molvern-assets> --out ${CMAKE_BINARY_DIR}/data
  COMMAND ${CMAKE_COMMAND} -E touch ${assets_stamp}
  DEPENDS molvern-assets
  COMMENT "Generating the data tree in ${CMAKE_BINARY_DIR}/data"
  VERBATIM)
add_custom_target(assets ALL DEPENDS ${assets_stamp})
