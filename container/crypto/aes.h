// The AES block cipher (FIPS-197) and its bulk form for the feedback chaining that the container
// and the table engine use. Two engines give identical results: the CPU's AES instructions where
// the processor has them, and round tables everywhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hv::aes {

constexpr size_t kBlockSize = 16;
constexpr size_t kMaxKeySize = 32;
constexpr int kMaxRounds = 14;
// Encryption and decryption round keys, (kMaxRounds + 1) blocks each.
constexpr size_t kScheduleSize = 2 * (kMaxRounds + 1) * kBlockSize;  // 480

enum class Engine { kTable, kAesNi };

// True when this processor has the AES and SSE4.1 instructions.
bool HasAesNi();
// kAesNi when the processor has it, else kTable.
Engine DefaultEngine();

// An expanded key. The key bytes are placed into a zero-filled 32-byte area; up to 16 bytes give
// AES-128, up to 24 AES-192, longer AES-256; bytes beyond 32 are ignored.
class Key {
 public:
  void Expand(std::span<const std::byte> key);
  // Overwrites the round keys (and the round count) with fill.
  void Wipe(std::byte fill);
  int rounds() const { return rounds_; }

  // Round r of encryption (r = 0 .. rounds) and of the equivalent inverse cipher, as the 16
  // bytes FIPS-197 lists them.
  const uint8_t* EncryptRoundKey(int r) const { return &schedule_[r * kBlockSize]; }
  const uint8_t* DecryptRoundKey(int r) const {
    return &schedule_[(kMaxRounds + 1 + r) * kBlockSize];
  }

 private:
  alignas(16) std::array<uint8_t, kScheduleSize> schedule_{};
  int rounds_ = 0;
};

void EncryptBlock(Engine engine, const Key& key, const std::byte* in, std::byte* out);
void DecryptBlock(Engine engine, const Key& key, const std::byte* in, std::byte* out);

// Chaining mode 0 over whole blocks, continuing from and updating the feedback register f:
//   encode: C = E(P ^ f); f ^= C         decode: P = D(C) ^ f; f ^= C
// in and out may be the same buffer (but must not overlap otherwise).
void EncodeFeedback(Engine engine, const Key& key, const std::byte* in, std::byte* out,
                    size_t blocks, std::byte* f);
void DecodeFeedback(Engine engine, const Key& key, const std::byte* in, std::byte* out,
                    size_t blocks, std::byte* f);

}  // namespace hv::aes
