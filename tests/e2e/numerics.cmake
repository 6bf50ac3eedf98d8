# The guards' test compiles with the build's compiler.
if(TARGET test_numerics)
  string(COMPARE EQUAL "${CMAKE_CXX_COMPILER_ID}" "GNU" numerics_gcc)
  target_compile_definitions(test_numerics PRIVATE MOLVERN_CXX_COMPILER="${CMAKE_CXX_COMPILER}"
    MOLVERN_CXX_IS_GCC=$<BOOL:${numerics_gcc}>)
endif()
