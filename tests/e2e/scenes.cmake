# The scene chain end to end: the probe's play command (which writes its
# frame dumps with libpng) over the generated data tree.

set(play_golden_dir ${CMAKE_SOURCE_DIR}/tests/golden)
set(play_out ${CMAKE_BINARY_DIR}/play-golden)

# A scripted walk through all ten scenes over the generated pictures,
# objects and textures; every frame's hash against the table in git.  On a
# mismatch the run is repeated with --png, so the frames can be looked at.
# The table follows the generated data: a change to the asset generator's
# pictures or objects changes it too, and is reviewed as its diff.
add_test(NAME play_golden
  COMMAND sh -c "cd '${CMAKE_BINARY_DIR}/data' || exit 1
    '$<TARGET_FILE:molvern-probe>' play '${play_golden_dir}/play-script.txt' > '${play_out}.txt' || exit 1
    if ! diff -u '${play_golden_dir}/play-hashes.txt' '${play_out}.txt'; then
      rm -rf '${play_out}-png' && mkdir -p '${play_out}-png' &&
      '$<TARGET_FILE:molvern-probe>' play --png '${play_out}-png' '${play_golden_dir}/play-script.txt' > /dev/null
      echo 'frames of this run: ${play_out}-png'
      echo 'after an intended change of the pictures or the generator, refresh the table:'
      echo '  (cd ${CMAKE_BINARY_DIR}/data && $<TARGET_FILE:molvern-probe> play ${play_golden_dir}/play-script.txt > ${play_golden_dir}/play-hashes.txt)'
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


# The scene chain over the statuses the music layer reports for the short
# test modules, one frame per row: every scene in order, then the end mark
# (short.xm) or the last position (short-last.xm).
foreach(play_module short:mark short-last:last)
  string(REPLACE ":" ";" play_pair ${play_module})
  list(GET play_pair 0 play_name)
  list(GET play_pair 1 play_end)
  add_test(NAME play_${play_name}_module
    COMMAND sh -c "cd '${CMAKE_BINARY_DIR}/data' || exit 1
      '$<TARGET_FILE:molvern-probe>' music ${play_name}.xm | awk 'NF == 4 {print $1, $4}' > '${play_out}-${play_name}.txt' || exit 1
      got=$('$<TARGET_FILE:molvern-probe>' play '${play_out}-${play_name}.txt' 2>/dev/null | awk '$1 == \"end\" {print $2; next} $2 != last {printf \"%s \", $2; last = $2}')
      [ \"$got\" = '1 2 3 4 5 6 7 8 9 10 ${play_end}' ] || { echo \"scenes and end: $got\"; exit 1; }")
  set_tests_properties(play_${play_name}_module PROPERTIES TIMEOUT 300)
endforeach()
