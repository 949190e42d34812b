// Scans over the states of a PPMd context: runs of 6-byte states (symbol u8, freq u8, successor
// u32). The vector forms read up to kScanSlack bytes past the last state, so every run they scan
// must be followed by that many readable bytes; what they read there never counts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace hv::ppmd {

inline constexpr uint32_t kScanStateSize = 6;
inline constexpr uint32_t kScanGroup = 8;  // states summed together
inline constexpr uint32_t kScanSlack = 192;  // the 32-state steps read 192 bytes
inline constexpr uint32_t kScanMaxStates = 256;
inline constexpr uint32_t kScanMaxGroups = kScanMaxStates / kScanGroup;

// Per symbol 0xFF while it is open, 0 once masked.
using OpenMask = std::array<uint8_t, 256>;
using GroupSums = std::array<uint32_t, kScanMaxGroups>;

// One way of running a scan, named for benchmarks and test messages.
template <typename Fn>
struct ScanForm {
  const char* name;
  Fn fn;
};

// Writes into group_sums[g] the freqs of the open states among states 8g .. 8g+7 of the first n
// states (n <= 256), for each group that holds one of them, and returns the sum of all. Groups
// past the last state may be overwritten with zeros.
using OpenGroupSumsFn = uint32_t (*)(const uint8_t* states, uint32_t n, const OpenMask& open,
                                     GroupSums& group_sums);
uint32_t OpenGroupSumsScalar(const uint8_t* states, uint32_t n, const OpenMask& open,
                             GroupSums& group_sums);
// The vector forms this processor runs, widest first; each gives the scalar form's results.
std::vector<ScanForm<OpenGroupSumsFn>> VectorOpenGroupSums();
OpenGroupSumsFn BestOpenGroupSums();

// The position among the first n states of the first one of symbol, or n when none has it (always
// n for a symbol above 0xFF).
using FindSymbolFn = uint32_t (*)(const uint8_t* states, uint32_t n, uint32_t symbol);
uint32_t FindSymbolScalar(const uint8_t* states, uint32_t n, uint32_t symbol);
std::vector<ScanForm<FindSymbolFn>> VectorFindSymbol();
FindSymbolFn BestFindSymbol();

// What the encoder needs of a context in one pass: returns the open freqs of the first n states
// (n <= 256), sets pos as FindSymbol does and low_before to the open freqs of the states before
// pos (the whole sum when pos == n).
using OpenSumsForSymbolFn = uint32_t (*)(const uint8_t* states, uint32_t n, const OpenMask& open,
                                         uint32_t symbol, uint32_t& pos, uint32_t& low_before);
uint32_t OpenSumsForSymbolScalar(const uint8_t* states, uint32_t n, const OpenMask& open,
                                 uint32_t symbol, uint32_t& pos, uint32_t& low_before);
std::vector<ScanForm<OpenSumsForSymbolFn>> VectorOpenSumsForSymbol();
OpenSumsForSymbolFn BestOpenSumsForSymbol();

}  // namespace hv::ppmd
