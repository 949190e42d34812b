// Cryptographically sound random bytes from the kernel, for key material.
#pragma once

#include <cstddef>
#include <span>

namespace hv {

// Fills out with random bytes. Raises std::system_error when the kernel cannot supply them
// (never a weaker fallback: the bytes become encryption keys).
void RandomBytes(std::span<std::byte> out);

}  // namespace hv
