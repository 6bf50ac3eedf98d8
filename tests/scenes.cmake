# The scene chain end to end: the probe's play command (which writes its
# frame dumps with libpng) over the generated data tree.
find_package(PNG REQUIRED)
target_link_libraries(molvern-probe PRIVATE PNG::PNG)

set(play_golden_dir ${CMAKE_SOURCE_DIR}/tests/golden)
set(play_out ${CMAKE_BINARY_DIR}/play-golden)

# A scripted walk through all ten scenes over the generated pictures,
# objects and textures; every frame's hash against the table in git.  On a
# mismatch the run is repeated with --png, so the frames can be looked at.
add_test(NAME play_golden
  COMMAND sh -c "cd '${CMAKE_BINARY_DIR}/data' || exit 1
    '$<TARGET_FILE:molvern-probe>' play '${play_golden_dir}/play-script.txt' > '${play_out}.txt' || exit 1
    if ! diff -u '${play_golden_dir}/play-hashes.txt' '${play_out}.txt'; then
      rm -rf '${play_out}-png' && mkdir -p '${play_out}-png' &&
      '$<TARGET_FILE:molvern-probe>' play --png '${play_out}-png' '${play_golden_dir}/play-script.txt' > /dev/null
      echo 'frames of this run: ${play_out}-png'
      exit 1
    fi")
set_tests_properties(play_golden PROPERTIES TIMEOUT 300)

# A malformed script line is a usage error before anything runs.
add_test(NAME play_bad_script
  COMMAND sh -c "printf '2 0\\n3 x\\n' > '${play_out}-bad.txt'
    '$<TARGET_FILE:molvern-probe>' play '${play_out}-bad.txt' > '${play_out}-bad.out' 2> '${play_out}-bad.err'
    status=$?
    [ $status -eq 64 ] || { echo \"status $status, 64 expected\"; exit 1; }
    [ ! -s '${play_out}-bad.out' ] || { echo 'output on a usage error'; exit 1; }
    grep -q ':2:' '${play_out}-bad.err' || { echo 'no line number in the message'; exit 1; }")

