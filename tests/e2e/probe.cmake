# Unit tests that run the probe as a program need it built first.
add_dependencies(test_tables molvern-probe)
add_dependencies(test_lines molvern-probe)

# An input that never ends (a device, a pipe) is read only one byte past the
# most it may hold, then refused with status 64.
add_test(NAME probe_endless_inputs
  COMMAND sh -c "cd '${CMAKE_CURRENT_BINARY_DIR}' || exit 1
    for args in 'smear /dev/zero endless.out' 'play /dev/zero' 'fade /dev/zero /dev/zero 1 endless.out'; do
      '$<TARGET_FILE:molvern-probe>' $args > endless.stdout 2> endless.err
      status=$?
      [ $status -eq 64 ] || { echo \"$args: status $status, 64 expected\"; cat endless.err; exit 1; }
      grep -q \"'/dev/zero' holds more than\" endless.err || { echo \"$args: no message\"; cat endless.err; exit 1; }
      [ ! -e endless.out ] || { echo \"$args: wrote an output\"; exit 1; }
    done")
set_tests_properties(probe_endless_inputs PROPERTIES TIMEOUT 60)
