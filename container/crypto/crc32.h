// The two CRC-32 engines behind CRC32(): carry-less multiplication where the processor has it,
// eight table lookups per eight bytes everywhere else. Both give the raw reflected 0xEDB88320
// update, without initial or final complement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hv::crc {

// True when this processor has the PCLMULQDQ and SSE4.1 instructions.
bool HasClmul();

uint32_t UpdateSliced(uint32_t state, std::span<const std::byte> data);
// Only where HasClmul().
uint32_t UpdateClmul(uint32_t state, std::span<const std::byte> data);

}  // namespace hv::crc
