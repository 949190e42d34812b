// Container and file passwords: a random 32-byte page key kept encrypted with the password, and
// the page key text that keys every page cipher.
#pragma once

#include <string>

#include "container/sfs/format.h"

namespace hv {

inline constexpr size_t kMaxPasswordLength = 32;

// A new block for password (no recovery question). Raises for a password over 32 characters.
vsfs::PasswordBlock BuildPasswordBlock(const std::string& password);

// Decrypts the block's key with password. ok when its CRC-16 matches the stored check; an empty
// password never passes. key_text receives the 33-byte page key text either way (the 16-bit
// check lets about one wrong password in 65536 through).
bool CheckPassword(const vsfs::PasswordBlock& block, const std::string& password, std::string& key_text);

}  // namespace hv
