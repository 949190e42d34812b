// Little-endian loads and stores. Every file format of the system is little-endian; all engines
// read and write fixed layouts through these helpers, never by copying C++ objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace hv {

inline uint16_t LoadU16(const std::byte* p) {
  return static_cast<uint16_t>(std::to_integer<uint16_t>(p[0]) |
                               (std::to_integer<uint16_t>(p[1]) << 8));
}

inline uint32_t LoadU32(const std::byte* p) {
  return std::to_integer<uint32_t>(p[0]) | (std::to_integer<uint32_t>(p[1]) << 8) |
         (std::to_integer<uint32_t>(p[2]) << 16) | (std::to_integer<uint32_t>(p[3]) << 24);
}

inline uint64_t LoadU64(const std::byte* p) {
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}

inline int16_t LoadI16(const std::byte* p) { return static_cast<int16_t>(LoadU16(p)); }
inline int32_t LoadI32(const std::byte* p) { return static_cast<int32_t>(LoadU32(p)); }
inline int64_t LoadI64(const std::byte* p) { return static_cast<int64_t>(LoadU64(p)); }

inline double LoadF64(const std::byte* p) {
  const uint64_t bits = LoadU64(p);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void StoreU16(std::byte* p, uint16_t v) {
  p[0] = static_cast<std::byte>(v);
  p[1] = static_cast<std::byte>(v >> 8);
}

// Written out byte by byte, not as loops: the compiler merges such a run into one store, which it
// does not do for a loop.
inline void StoreU32(std::byte* p, uint32_t v) {
  p[0] = static_cast<std::byte>(v);
  p[1] = static_cast<std::byte>(v >> 8);
  p[2] = static_cast<std::byte>(v >> 16);
  p[3] = static_cast<std::byte>(v >> 24);
}

inline void StoreU64(std::byte* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline void StoreI16(std::byte* p, int16_t v) { StoreU16(p, static_cast<uint16_t>(v)); }
inline void StoreI32(std::byte* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }
inline void StoreI64(std::byte* p, int64_t v) { StoreU64(p, static_cast<uint64_t>(v)); }

inline void StoreF64(std::byte* p, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  StoreU64(p, bits);
}

// Views of raw character buffers as bytes, for code that holds file contents in std::string or
// std::vector<char>.
inline const std::byte* AsBytes(const char* p) { return reinterpret_cast<const std::byte*>(p); }
inline std::byte* AsBytes(char* p) { return reinterpret_cast<std::byte*>(p); }

}  // namespace hv
