# libFuzzer targets for the two file loaders, built only with clang (or when
# asked): configure a separate build with
#   cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
# and run tools/fuzz/run.sh build-fuzz SECONDS.  Not part of ctest.
option(MOLVERN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR MOLVERN_FUZZ)
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  foreach(target asc jpeg)
    add_executable(fuzz_${target}
      ${CMAKE_SOURCE_DIR}/tools/fuzz/fuzz_${target}.cpp
      ${CMAKE_SOURCE_DIR}/tools/fuzz/fuzz_exit.c)
    target_include_directories(fuzz_${target} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(fuzz_${target} PRIVATE ${fuzz_flags})
    target_link_options(fuzz_${target} PRIVATE ${fuzz_flags})
    target_link_libraries(fuzz_${target} PRIVATE JPEG::JPEG ${CMAKE_DL_LIBS})
  endforeach()
  # Only the loader under test and what it calls are compiled in, with the
  # fuzzer's instrumentation.
  target_sources(fuzz_asc PRIVATE ${CMAKE_SOURCE_DIR}/engine3d/asc.cpp ${CMAKE_SOURCE_DIR}/engine3d/vector.cpp)
  target_sources(fuzz_jpeg PRIVATE ${CMAKE_SOURCE_DIR}/image/jpeg.cpp)
endif()
