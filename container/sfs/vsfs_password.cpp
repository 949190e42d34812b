/*
 * Creates and checks the password block: a random page key, a CRC-16 of that key, and the key
 * encrypted by an AES cipher keyed with the password. CheckPassword decrypts the stored key,
 * compares its CRC with the stored check, and hands the key back as text for the page ciphers.
 */
#include "container/sfs/vsfs_password.h"

#include <array>
#include <cstring>

#include "container/crypto/vault_cipher.h"
#include "platform/byte_order.h"
#include "platform/random.h"

namespace hv {

vsfs::PasswordBlock BuildPasswordBlock(const std::string& password) {
  using vsfs::PasswordBlock;
  if (password.size() > kMaxPasswordLength) {
    throw EVSFSError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
  }
  std::array<std::byte, PasswordBlock::kKeySize> key{};
  RandomBytes(key);
  PasswordBlock block;
  // The check is taken on the plain key, so CheckPassword can compare it after decryption.
  StoreU32(block.bytes.data() + PasswordBlock::kKeyCheck, CRC16(0, key));
  std::byte* encrypted = block.bytes.data() + PasswordBlock::kEncryptedKey;
  std::memcpy(encrypted, key.data(), key.size());
  TCipherAES cipher{std::string_view(password)};
  cipher.EncodeBuffer(std::span<std::byte>(encrypted, PasswordBlock::kKeySize));
  // The plain key is wiped; only its encrypted copy leaves this function.
  SecureFill(key, std::byte{0});
  return block;
}

bool CheckPassword(const vsfs::PasswordBlock& block, const std::string& password, std::string& key_text) {
  using vsfs::PasswordBlock;
  key_text.clear();
  if (password.empty()) return false;
  std::array<std::byte, PasswordBlock::kKeySize> key{};
  std::memcpy(key.data(), block.EncryptedKey().data(), key.size());
  TCipherAES cipher{std::string_view(password)};
  cipher.DecodeBuffer(key);
  const bool ok = CRC16(0, key) == block.KeyCheck();
  // The page key text is the 32 key bytes and one zero byte.
  key_text.assign(reinterpret_cast<const char*>(key.data()), key.size());
  key_text.push_back('\0');
  SecureFill(key, std::byte{0});
  return ok;
}

}  // namespace hv
