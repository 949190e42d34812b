// Keeping the database password where it belongs: out of core dumps, out of memory once used,
// and out of files that others can read.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace hv {

// Overwrites `size` bytes at `data` with zeros; the compiler may not drop the stores.
void WipeBytes(void* data, size_t size);

// Overwrites the string's whole buffer (up to its capacity, not only its size) and empties it.
void WipeString(std::string& text);

// Wipes a string when the scope ends, however it ends.
class StringWiper {
 public:
  explicit StringWiper(std::string& text) : text_(text) {}
  ~StringWiper() { WipeString(text_); }
  StringWiper(const StringWiper&) = delete;
  StringWiper& operator=(const StringWiper&) = delete;

 private:
  std::string& text_;
};

// Turns core dumps of this process off: it is no longer dumpable and its core size limit is 0. A
// process that holds a password calls this before it reads the password, so a crash cannot write
// it to disk. Returns false when either setting fails.
bool DisableCoreDumps();

// The warning for a file holding a secret whose mode (st_mode) lets its group or others read or
// write it, as ssh warns about private keys; "" when only its owner has access.
std::string LooseSecretFileWarning(const std::string& path, mode_t mode);

// Reads a file that holds a secret into `text` without leaving copies behind (no stream buffers,
// no regrowing string), and sets `mode` to its st_mode. Files over `limit` bytes are refused.
// Returns false with errno set when the file cannot be read.
bool ReadSecretFile(const std::string& path, size_t limit, std::string& text, mode_t& mode);

}  // namespace hv
