# The build's guards for exact arithmetic: base/base.h does not compile with
# fast-math or with excess precision (x87 arithmetic, what 32-bit x86 has
# by default), and the configuration stops on a fast-math flag.
set(numerics_work ${CMAKE_BINARY_DIR}/numerics-guards)
set(numerics_refused "-ffast-math -ffinite-math-only")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(APPEND numerics_refused " -mfpmath=387")   # x87 arithmetic on x86-64
endif()
add_test(NAME numerics_guards
  COMMAND sh -c "rm -rf '${numerics_work}' && mkdir -p '${numerics_work}' && cd '${numerics_work}' || exit 1
    printf '#include \"base/base.h\"\\nint main() { return ftoi(1.5); }\\n' > t.cpp
    cc() { '${CMAKE_CXX_COMPILER}' -std=c++17 -fsyntax-only -I'${CMAKE_SOURCE_DIR}' \"$@\" t.cpp 2> err; }
    cc || { cat err; echo 'base/base.h does not compile with the plain flags'; exit 1; }
    for f in ${numerics_refused}; do
      if cc $f; then echo \"base/base.h compiles with $f\"; exit 1; fi
      grep -q 'molvern' err || { cat err; echo \"no message of ours for $f\"; exit 1; }
    done
    if '${CMAKE_COMMAND}' -S '${CMAKE_SOURCE_DIR}' -B conf -DCMAKE_CXX_FLAGS='-O2 -ffast-math' > out 2>&1; then
      echo 'the configuration accepts -ffast-math'; exit 1
    fi
    grep -q 'CMAKE_CXX_FLAGS has -ffast-math' out || { cat out; echo 'no message of ours'; exit 1; }")
set_tests_properties(numerics_guards PROPERTIES TIMEOUT 120)
