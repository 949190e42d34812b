/*
 * Computes CRC-32 integrity tags over a record's data part, and encrypts or decrypts buffers with
 * a table cipher that is keyed once per password and restarted before each buffer. EncodeRecord
 * tags the plain bytes first and then encrypts them. DecodeRecord works the other way round: it
 * decrypts, then compares the stored tag with one recomputed from the plain bytes. TableCipher
 * caches the keyed cipher together with a copy of the password, and wipes that copy before
 * rekeying and on destruction. BeginPieces, DecryptPiece and EndPieces let one keyed cipher decode
 * a buffer in consecutive pieces, and must be called in that order.
 */
#include "database/record_codec.h"

#include <cstring>

#include "container/crypto/vault_cipher.h"
#include "database/vault_exception.h"

namespace hv::vault {

std::string IntegrityTag(std::span<const std::byte> data) {
  std::string tag = DigestText<THashCRC32>(data);
  // The tag is cut to kMaxTagLength characters so that it fits the slot; the static_assert below
  // keeps that limit at 8 or more, so the 8-character digest text stays whole.
  if (tag.size() > kMaxTagLength) tag.resize(kMaxTagLength);
  return tag;
}

bool TagMatches(const std::string& stored, const std::string& computed) {
  // An empty stored tag never matches, even when the computed tag is also empty.
  return !stored.empty() && stored == computed;
}

bool IntegrityTagMatches(const std::string& stored, std::span<const std::byte> data) {
  // The Base64 text of the four digest bytes: six characters and two of padding.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static_assert(kMaxTagLength >= 8);
  // Any stored length other than 8 fails before the data is hashed at all.
  if (stored.size() != 8) return false;
  THashCRC32 hash;
  hash.Calc(data);
  hash.Done();
  const std::span<const std::byte> d = hash.Digest();
  const auto b = [&](size_t i) { return std::to_integer<unsigned>(d[i]); };
  // Each group of three digest bytes becomes four 6-bit indexes. The fourth byte yields one full
  // index plus its low two bits shifted up into a second index.
  const char tag[8] = {kAlphabet[b(0) >> 2],
                       kAlphabet[((b(0) & 3) << 4) | (b(1) >> 4)],
                       kAlphabet[((b(1) & 15) << 2) | (b(2) >> 6)],
                       kAlphabet[b(2) & 63],
                       kAlphabet[b(3) >> 2],
                       kAlphabet[(b(3) & 3) << 4],
                       '=',
                       '='};
  return std::memcmp(stored.data(), tag, sizeof tag) == 0;
}

TableCipher::TableCipher() = default;

TableCipher::~TableCipher() {
  SecureFill(std::span(reinterpret_cast<std::byte*>(password_.data()), password_.size()), std::byte{0});
}

TCipherAES& TableCipher::KeyedFor(const std::string& password) {
  // Rekeys only when there is no cipher yet or the password differs. The old cipher is dropped and
  // the old password wiped before the new key is built, so a constructor that throws leaves an
  // empty cache, and the next call tries again.
  if (!cipher_ || password != password_) {
    cipher_.reset();
    SecureFill(std::span(reinterpret_cast<std::byte*>(password_.data()), password_.size()), std::byte{0});
    password_.clear();
    cipher_ = std::make_unique<TCipherAES>(std::string_view{password});
    password_ = password;
  }
  return *cipher_;
}

void TableCipher::Encrypt(const std::string& password, std::span<std::byte> data) {
  TCipherAES& cipher = KeyedFor(password);
  // Done before the buffer restarts the chaining at the initial value; Done after it leaves the
  // cipher reset for whichever call comes next.
  cipher.Done();
  cipher.EncodeBuffer(data);
  cipher.Done();
}

void TableCipher::Decrypt(const std::string& password, std::span<std::byte> data) {
  TCipherAES& cipher = KeyedFor(password);
  cipher.Done();
  cipher.DecodeBuffer(data);
  cipher.Done();
}

void TableCipher::BeginPieces(const std::string& password) {
  // pieces_ refers to the cached cipher, which KeyedFor replaces when the password changes, so the
  // cipher must not be rekeyed between BeginPieces and EndPieces.
  pieces_ = &KeyedFor(password);
  pieces_->Done();
}

void TableCipher::DecryptPiece(std::span<const std::byte> in, std::span<std::byte> out) {
  // No Done between pieces, so each piece continues the chaining of the one before it, and the
  // pieces must arrive in buffer order.
  pieces_->DecodeBuffer(in, out);
}

void TableCipher::EndPieces() {
  // Without a preceding BeginPieces this only clears the pointer.
  if (pieces_ != nullptr) pieces_->Done();
  pieces_ = nullptr;
}

void EncryptBytes(const std::string& password, std::span<std::byte> data) {
  TableCipher cipher;
  cipher.Encrypt(password, data);
}

void DecryptBytes(const std::string& password, std::span<std::byte> data) {
  TableCipher cipher;
  cipher.Decrypt(password, data);
}

void EncodeRecord(const TableSchema& schema, TableCipher& cipher, const std::string& password, std::byte* rec) {
  // Only the DataSize bytes are tagged and encrypted; the trailer (row id, null bitmap, tag slot)
  // stays plain.
  const std::span<std::byte> data(rec, static_cast<size_t>(schema.DataSize()));
  std::string tag;
  try {
    tag = IntegrityTag(data);
  } catch (const std::exception&) {
    throw EVaultError("Error in TVaultDataManager.CountBufferCrc - crc calc error, encoding");
  }
  StoreShortString(schema.Tag(rec), kTagSlotSize, tag);
  try {
    cipher.Encrypt(password, data);
  } catch (const std::exception&) {
    throw EVaultError("Error in TVaultDataManager.ChangeBufferEncryption - encoding error.");
  }
}

void EncodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec) {
  TableCipher cipher;
  EncodeRecord(schema, cipher, password, rec);
}

void DecodeRecord(const TableSchema& schema, TableCipher& cipher, const std::string& password, std::byte* rec) {
  const std::span<std::byte> data(rec, static_cast<size_t>(schema.DataSize()));
  try {
    cipher.Decrypt(password, data);
  } catch (const std::exception&) {
    throw EVaultError("Error in TVaultDataManager.ChangeBufferEncryption - decoding error.");
  }
  const std::string stored = LoadShortString(schema.Tag(rec), kTagSlotSize);
  // A wrong password decrypts to other bytes and usually fails here; CheckPassword treats this
  // exception as a rejected password.
  if (!IntegrityTagMatches(stored, data)) {
    throw EVaultError(
        "Error in TVaultDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
}

void DecodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec) {
  TableCipher cipher;
  DecodeRecord(schema, cipher, password, rec);
}

}  // namespace hv::vault
