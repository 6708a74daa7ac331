// Which vector instructions this processor and its operating system support.
#include "imaging/stretch_rows.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace corva::imaging {
namespace {

Isa DetectIsa() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & bit_SSE2)) return Isa::Portable;
  if (!(c & bit_SSSE3)) return Isa::Sse2;
  // AVX2 needs the operating system to save the upper halves of the vector registers.
  const bool avxState = (c & bit_OSXSAVE) && (c & bit_AVX);
  if (avxState) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    if ((lo & 6) == 6 && __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) && (b7 & bit_AVX2))
      return Isa::Avx2;
  }
  return Isa::Ssse3;
#else
  return Isa::Portable;
#endif
}

}  // namespace

Isa ProcessorIsa() {
  static const Isa s_isa = DetectIsa();
  return s_isa;
}

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::Portable:
      return "Portable";
    case Isa::Sse2:
      return "Sse2";
    case Isa::Ssse3:
      return "Ssse3";
    case Isa::Avx2:
      return "Avx2";
  }
  return "?";
}

}  // namespace corva::imaging
