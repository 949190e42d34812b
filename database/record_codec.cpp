#include "database/record_codec.h"

#include "container/vault_cipher.h"
#include "database/vault_exception.h"

namespace hv::vault {

std::string IntegrityTag(std::span<const std::byte> data) {
  std::string tag = DigestText<THashCRC32>(data);
  if (tag.size() > kMaxTagLength) tag.resize(kMaxTagLength);
  return tag;
}

bool TagMatches(const std::string& stored, const std::string& computed) {
  return !stored.empty() && stored == computed;
}

void EncryptBytes(const std::string& password, std::span<std::byte> data) {
  TCipherAES cipher(std::string_view{password});
  cipher.EncodeBuffer(data);
}

void DecryptBytes(const std::string& password, std::span<std::byte> data) {
  TCipherAES cipher(std::string_view{password});
  cipher.DecodeBuffer(data);
}

void EncodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec) {
  const std::span<std::byte> data(rec, static_cast<size_t>(schema.DataSize()));
  std::string tag;
  try {
    tag = IntegrityTag(data);
  } catch (const std::exception&) {
    throw EVaultError("Error in TVaultDataManager.CountBufferCrc - crc calc error, encoding");
  }
  StoreShortString(schema.Tag(rec), kTagSlotSize, tag);
  try {
    EncryptBytes(password, data);
  } catch (const std::exception&) {
    throw EVaultError("Error in TVaultDataManager.ChangeBufferEncryption - encoding error.");
  }
}

void DecodeRecord(const TableSchema& schema, const std::string& password, std::byte* rec) {
  const std::span<std::byte> data(rec, static_cast<size_t>(schema.DataSize()));
  try {
    DecryptBytes(password, data);
  } catch (const std::exception&) {
    throw EVaultError("Error in TVaultDataManager.ChangeBufferEncryption - decoding error.");
  }
  const std::string stored = LoadShortString(schema.Tag(rec), kTagSlotSize);
  if (!TagMatches(stored, IntegrityTag(data))) {
    throw EVaultError(
        "Error in TVaultDataManager.ChangeBufferEncryption - crc calc error, decoding 2");
  }
}

}  // namespace hv::vault
