// The instruction set extensions of the processor we run on, read once. The engines pick their
// fast paths from these and keep a portable path for processors without them.
#pragma once

namespace hv {

struct CpuFeatures {
  bool ssse3 = false;
  bool sse41 = false;
  bool aes = false;
  bool pclmul = false;
  bool avx2 = false;        // with the operating system saving the 256-bit registers
  bool avx512f = false;     // with the operating system saving the 512-bit registers
  bool avx512bw = false;    // byte and word forms; implies avx512f
  bool avx512vbmi = false;  // byte permutes across a whole register; implies avx512bw
  bool vaes = false;        // 256-bit AES rounds; implies avx2
  bool vpclmulqdq = false;  // wide carry-less multiplication; implies avx2
};

const CpuFeatures& Cpu();

}  // namespace hv
