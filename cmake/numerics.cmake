# Every build gives the same bytes: the routines are specified to the bit in
# IEEE single and double arithmetic, rounded to nearest, with no contraction
# into fused multiply-adds.  Included from the top CMakeLists before any
# target; base/base.h checks the same at compile time.

# Flags that let the compiler reassociate, contract or assume away NaNs and
# infinities change the pictures: refuse them rather than build a demo that
# draws something else.
foreach(var CMAKE_CXX_FLAGS CMAKE_C_FLAGS CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}
            CMAKE_C_FLAGS_${CMAKE_BUILD_TYPE})
  string(TOUPPER "${var}" var)
  if("${${var}}" MATCHES "(^| )(-ffast-math|-Ofast|-funsafe-math-optimizations|-ffinite-math-only|-fassociative-math|-freciprocal-math)( |$)")
    message(FATAL_ERROR "molvern: ${var} has ${CMAKE_MATCH_2}, which changes the pictures: "
      "every routine is specified to the bit in plain IEEE arithmetic.  Build without it.")
  endif()
endforeach()

# 32-bit x86 computes in the x87 unit by default, with excess precision that
# changes every transform and several effects.  Use SSE2 arithmetic there,
# or stop with a message when the compiler cannot.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#if !defined(__i386__)
#error not 32-bit x86
#endif
int main() { return 0; }" MOLVERN_X86_32)
if(MOLVERN_X86_32)
  set(CMAKE_REQUIRED_FLAGS "-msse2 -mfpmath=sse")
  check_cxx_source_compiles("
#include <cfloat>
#if FLT_EVAL_METHOD != 0
#error excess precision
#endif
int main() { return 0; }" MOLVERN_X86_32_SSE)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT MOLVERN_X86_32_SSE)
    message(FATAL_ERROR "molvern: 32-bit x86 needs SSE2 arithmetic (-msse2 -mfpmath=sse) for "
      "exact results, and this compiler does not give it.  Build for x86-64 instead.")
  endif()
  message(STATUS "molvern: 32-bit x86: floating point in SSE2 (-msse2 -mfpmath=sse)")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
