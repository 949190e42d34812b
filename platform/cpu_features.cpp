/*
 * Reads the processor's features once from CPUID leaves 1 and 7, and for the vector extensions
 * from the register state the operating system enables. Other architectures report none.
 */
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdint>

namespace hv {
namespace {

#if defined(__x86_64__) || defined(__i386__)
// Register state the operating system saves on a context switch (XCR0).
uint64_t EnabledRegisterState() {
  uint32_t lo = 0, hi = 0;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}

CpuFeatures Probe() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  // A zero return means the leaf is unsupported, and every flag stays false. A missing leaf 7
  // below likewise keeps only the leaf-1 flags.
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  f.ssse3 = (c & bit_SSSE3) != 0;
  f.sse41 = (c & bit_SSE4_1) != 0;
  f.aes = (c & bit_AES) != 0;
  f.pclmul = (c & bit_PCLMUL) != 0;
  const bool os_saves_state = (c & bit_OSXSAVE) != 0;
  // XGETBV may run only when OSXSAVE is set. Without it, no extended state counts as enabled and
  // no AVX feature is reported.
  const uint64_t state = os_saves_state ? EnabledRegisterState() : 0;
  constexpr uint64_t kYmmState = 0x6;     // SSE and AVX state
  constexpr uint64_t kZmmState = 0xE6;    // plus the mask and upper 512-bit state
  const bool ymm = (c & bit_AVX) != 0 && (state & kYmmState) == kYmmState;
  const bool zmm = ymm && (state & kZmmState) == kZmmState;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return f;
  // Each flag requires the flag it builds on, which makes the implications in the header hold.
  f.avx2 = ymm && (b & bit_AVX2) != 0;
  f.avx512f = zmm && (b & bit_AVX512F) != 0;
  f.avx512bw = f.avx512f && (b & bit_AVX512BW) != 0;
  f.avx512vbmi = f.avx512bw && (c & bit_AVX512VBMI) != 0;
  f.vaes = f.avx2 && (c & bit_VAES) != 0;
  f.vpclmulqdq = f.avx2 && (c & bit_VPCLMULQDQ) != 0;
  return f;
}
#else
CpuFeatures Probe() { return {}; }
#endif

}  // namespace

const CpuFeatures& Cpu() {
  // A function-local static is initialized once, on the first call, even when several threads call
  // at the same time.
  static const CpuFeatures features = Probe();
  return features;
}

}  // namespace hv
