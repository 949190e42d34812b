// Ciphers, hashes, checksums and text codings of the container and the table engine.
//
// Pages, password blocks and records are encrypted with TCipherAES keyed from the RIPEMD-256 digest
// of a key text, in chaining mode 0, with a fresh cipher per buffer. Records and BLOB values carry
// the CRC-32 digest text (Base64 of the little-endian CRC-32) as their integrity tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "container/crypto/aes.h"

namespace hv {

class ECipherError : public std::runtime_error {
 public:
  static constexpr int kNotInitialized = 3;
  ECipherError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class ETextCodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Checksums on raw buffers -------------------------------------------------------------------

// CRC-32 (reflected 0xEDB88320) table update, without initial or final complement.
uint32_t CRC32(uint32_t state, std::span<const std::byte> data);
// CRC-16/ARC (reflected 0xA001) table update; the container starts it at 0.
uint16_t CRC16(uint16_t state, std::span<const std::byte> data);

// ---- Hashes -------------------------------------------------------------------------------------

// Init, any number of Calc calls, Done; Digest() is valid after Done.
class THash {
 public:
  virtual ~THash() = default;
  virtual void Init() = 0;
  virtual void Calc(std::span<const std::byte> data) = 0;
  virtual void Done() = 0;
  virtual std::span<const std::byte> Digest() const = 0;
  size_t DigestSize() const { return Digest().size(); }
};

class THashRipeMD256 final : public THash {
 public:
  static constexpr size_t kDigestSize = 32;
  THashRipeMD256() { Init(); }
  ~THashRipeMD256() override;
  void Init() override;
  void Calc(std::span<const std::byte> data) override;
  // The padding stores the bit length of a 32-bit byte counter, computed in 32 bits with the
  // upper length word zero, as the stored keys were made: from 512 MiB of input on, the digest
  // differs from standard RIPEMD-256 (key texts are a few dozen bytes).
  void Done() override;
  std::span<const std::byte> Digest() const override { return digest_; }

 private:
  void Transform(const std::byte* block);

  std::array<uint32_t, 8> state_{};
  std::array<std::byte, 64> buffer_{};
  uint32_t count_ = 0;  // bytes hashed, modulo 2^32
  std::array<std::byte, kDigestSize> digest_{};
};

// CRC-32: state starts at 0xFFFFFFFF, Done complements it; digest = the 4 bytes, little-endian.
class THashCRC32 final : public THash {
 public:
  static constexpr size_t kDigestSize = 4;
  THashCRC32() { Init(); }
  void Init() override;
  void Calc(std::span<const std::byte> data) override;
  void Done() override;
  std::span<const std::byte> Digest() const override { return digest_; }

 private:
  uint32_t state_ = 0xFFFFFFFF;
  std::array<std::byte, kDigestSize> digest_{};
};

// ---- Text codings -------------------------------------------------------------------------------

// Identifiers of the text formats.
constexpr int kTextCopy = 1;            // "Copy input to output"
constexpr int kTextHex = 16;            // "Hexadecimal"
constexpr int kTextHexLower = 1016;     // "Hexadecimal lowercase"
constexpr int kTextBase64 = 4196;       // "MIME Base 64" (RFC 4648, "=" padding, no line breaks)
constexpr int kDefaultTextFormat = -1;  // stands for kTextBase64

// Raise ETextCodingError for an unknown format ("Text coding "%d" does not exist.") and, when
// parsing, for text the format rejects ("Input is not valid %s.").
std::string FormatBytes(std::span<const std::byte> data, int format = kDefaultTextFormat);
std::vector<std::byte> ParseFormatted(std::string_view text, int format = kDefaultTextFormat);

// The digest of data by a fresh Hash object, as text in the given format.
template <class Hash>
std::string DigestText(std::span<const std::byte> data, int format = kDefaultTextFormat) {
  Hash hash;
  hash.Init();
  hash.Calc(data);
  hash.Done();
  return FormatBytes(hash.Digest(), format);
}

// ---- Block ciphers ------------------------------------------------------------------------------

// A block cipher with the feedback chaining of mode 0. Created, keyed once, used for one buffer,
// destroyed; the destructor wipes every register and the key schedule.
class TCipher {
 public:
  static constexpr size_t kBlockSize = aes::kBlockSize;
  using Block = std::array<std::byte, kBlockSize>;

  virtual ~TCipher();
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;

  // Keys the cipher with the RIPEMD-256 digest of every byte of key_text.
  void InitKey(std::span<const std::byte> key_text, const Block* initial_value = nullptr);
  void InitKey(std::string_view key_text, const Block* initial_value = nullptr);
  // Keys the cipher with raw key bytes (cut to MaxKeySize()). Without an initial value, the
  // initial value is the encryption of the all-0xFF block under the new key.
  void Init(std::span<const std::byte> key, const Block* initial_value = nullptr);

  // Mode 0 over size bytes, continuing from the feedback register. source and dest may be the
  // same buffer; dest must hold source.size() bytes. Raise ECipherError unless keyed.
  void EncodeBuffer(std::span<const std::byte> source, std::span<std::byte> dest);
  void DecodeBuffer(std::span<const std::byte> source, std::span<std::byte> dest);
  void EncodeBuffer(std::span<std::byte> data) { EncodeBuffer(data, data); }
  void DecodeBuffer(std::span<std::byte> data) { DecodeBuffer(data, data); }

  // Restarts the chaining: the next buffer starts from the initial value again.
  void Done();

  bool KeySet() const { return key_set_; }
  bool Ready() const { return ready_; }
  const Block& InitialValue() const { return v_; }

  virtual size_t MaxKeySize() const = 0;
  virtual const char* ClassName() const = 0;

 protected:
  TCipher() = default;

  virtual void ExpandKey(std::span<const std::byte> key) = 0;
  virtual void EncryptBlock(const std::byte* in, std::byte* out) const = 0;
  virtual void EncodeBlocks(const std::byte* in, std::byte* out, size_t blocks,
                            std::byte* feedback) const = 0;
  virtual void DecodeBlocks(const std::byte* in, std::byte* out, size_t blocks,
                            std::byte* feedback) const = 0;

 private:
  void CheckReady() const;
  // The final partial block of either direction: XOR with E(F), then F ^= E(F).
  void CodeTail(const std::byte* in, std::byte* out, size_t size);

  Block v_{};  // initial value
  Block f_{};  // feedback register
  Block b_{};  // work buffer: the feedback register of the buffer finished last
  bool key_set_ = false;
  bool ready_ = false;
};

class TCipherAES final : public TCipher {
 public:
  static constexpr size_t kMaxKeySize = aes::kMaxKeySize;
  static constexpr size_t kScheduleSize = aes::kScheduleSize;

  // Asking for the instruction engine on a processor without it gives the table engine.
  explicit TCipherAES(aes::Engine engine = aes::DefaultEngine());
  explicit TCipherAES(std::string_view key_text, aes::Engine engine = aes::DefaultEngine());
  explicit TCipherAES(std::span<const std::byte> key_text,
                      aes::Engine engine = aes::DefaultEngine());
  ~TCipherAES() override;

  size_t MaxKeySize() const override { return kMaxKeySize; }
  const char* ClassName() const override { return "TCipherAES"; }
  int Rounds() const { return key_.rounds(); }

 protected:
  void ExpandKey(std::span<const std::byte> key) override;
  void EncryptBlock(const std::byte* in, std::byte* out) const override;
  void EncodeBlocks(const std::byte* in, std::byte* out, size_t blocks,
                    std::byte* feedback) const override;
  void DecodeBlocks(const std::byte* in, std::byte* out, size_t blocks,
                    std::byte* feedback) const override;

 private:
  aes::Engine engine_;
  aes::Key key_;
};

// Overwrites memory in a way the compiler may not drop as a dead store.
void SecureFill(std::span<std::byte> data, std::byte fill);

}  // namespace hv
