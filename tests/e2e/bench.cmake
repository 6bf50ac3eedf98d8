# molvern-bench runs: a few of its lines, on every path they have, give the
# table with a ratio each; outside a data tree it says where to run it.
# (The figures themselves are for reading, never checked here.)
add_test(NAME bench_table
  COMMAND sh -c "cd '${CMAKE_BINARY_DIR}/data' || exit 1
    out=$('$<TARGET_FILE:molvern-bench>' --benchmark_filter='^copy|fx/planes|object/skrott' --benchmark_min_time=0.01 2>&1) || { echo \"$out\"; exit 1; }
    for line in '| fx planes |' '| fx planes, SSE2 path |' '| fx planes, plain path |' '| object skrott |' '| object skrott, plain path |'; do
      echo \"$out\" | grep -F -q \"$line\" || { echo \"$out\"; echo \"no line $line\"; exit 1; }
    done
    cd / && '$<TARGET_FILE:molvern-bench>' > /dev/null 2> '${CMAKE_BINARY_DIR}/bench-outside.err'
    status=$?
    [ $status -eq 1 ] || { echo \"status $status outside a data tree, 1 expected\"; exit 1; }
    grep -q 'run it in a data tree' '${CMAKE_BINARY_DIR}/bench-outside.err' || { echo 'no hint where to run it'; exit 1; }")
set_tests_properties(bench_table PROPERTIES TIMEOUT 120
  ENVIRONMENT "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy")
