#include "platform/dsp/Cpu.h"

#include <cpuid.h>

namespace nvdsp {

namespace {

bool DetectAvx2Fma() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool fma = (c & (1u << 12)) != 0;
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  if (!fma || !osxsave || !avx) return false;
  // The OS must save the SSE and AVX register state (XCR0 bits 1 and 2).
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 0x6u) != 0x6u) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 5)) != 0;
}

struct IsaChoice {
  bool avx2 = DetectAvx2Fma();
};

const IsaChoice& Choice() {
  static const IsaChoice choice;
  return choice;
}

// Made at load so the first audio call does not run CPUID.
const IsaChoice& g_choiceAtLoad = Choice();

}  // namespace

bool IsaAvailable(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
    case Isa::kSse2: return true;
    case Isa::kAvx2: return Choice().avx2;
  }
  return false;
}

Isa ActiveIsa() { return Choice().avx2 ? Isa::kAvx2 : Isa::kSse2; }

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::kScalar: return "scalar";
    case Isa::kSse2: return "sse2";
    case Isa::kAvx2: return "avx2";
  }
  return "?";
}

}  // namespace nvdsp
