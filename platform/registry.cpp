/*
 * Loads registry text into an in-memory map of keys and values, and appends new keys back to the
 * file. Load reads the bytes. Parse strips a byte order mark, converting UTF-16LE to UTF-8 and
 * noting it, and RegistryParser then fills keys_ under folded names, so lookups ignore letter case
 * and stray backslashes. CreateKey appends a section header in the file's own encoding and line
 * ending, rewrites the file atomically and only then records the key.
 */
#include "platform/registry.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/atomic_write.h"
#include "platform/registry_parser.h"
#include "platform/text.h"
#include "platform/utf16.h"

namespace hv {
namespace {

constexpr std::string_view kUtf16Bom = "\xFF\xFE";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kNewFileHeader = "Windows Registry Editor Version 5.00";
constexpr mode_t kNewFileMode = 0600;
constexpr mode_t kNewFolderMode = 0700;

// Folder part of a path: "a/b.reg" gives "a", "/b.reg" gives "/" and "b.reg" gives ".".
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<int32_t> RegValue::AsInteger() const {
  if (type != RegType::kDword || data.size() != 4) return std::nullopt;
  // Little-endian assembly: bytes 01 00 00 80 make 0x80000001, which reads as -2147483647.
  return static_cast<int32_t>(uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                              uint32_t{data[3]} << 24);
}

std::string RegistryFile::FoldKey(std::string_view key) {
  std::string out;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out += AsciiUpper(key.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

std::string RegistryFile::FoldName(std::string_view name) { return AsciiUpper(name); }

RegistryFile RegistryFile::Parse(std::string_view bytes, const std::string& path) {
  RegistryFile file;
  file.path_ = path;
  std::string text;
  if (bytes.starts_with(kUtf16Bom)) {
    file.utf16_ = true;
    bytes.remove_prefix(kUtf16Bom.size());
    // The noted UTF-16 flag makes CreateKey encode what it appends the same way.
    text = Utf16LeBytesToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } else {
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    text = std::string(bytes);
  }
  RegistryParser::Parse(text, file);
  return file;
}

RegistryFile RegistryFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    RegistryFile file;
    file.path_ = path;
    // A missing file is not an error. Any other failure to open sets error(), and CreateKey then
    // refuses to write.
    if (errno != ENOENT) file.error_ = path + ": cannot read: " + std::strerror(errno);
    return file;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    RegistryFile file;
    file.path_ = path;
    file.error_ = path + ": cannot read";
    return file;
  }
  const std::string contents = bytes.str();
  // Whitespace alone counts as empty: exists_ stays false, so CreateKey writes a fresh header
  // instead of appending.
  if (contents.find_first_not_of(" \t\r\n") == std::string::npos) {
    // An empty file is an empty registry; the first key written gives it its header.
    RegistryFile file;
    file.path_ = path;
    return file;
  }
  RegistryFile file = Parse(contents, path);
  file.exists_ = true;
  return file;
}

std::string RegistryFile::WinePrefix() const { return is_wine() ? ParentOf(path_) : std::string(); }

bool RegistryFile::HasKey(std::string_view key) const { return keys_.count(FoldKey(key)) != 0; }

const RegValue* RegistryFile::FindValue(std::string_view key, std::string_view name) const {
  const auto k = keys_.find(FoldKey(key));
  if (k == keys_.end()) return nullptr;
  const auto v = k->second.values.find(FoldName(name));
  return v == k->second.values.end() ? nullptr : &v->second;
}

bool RegistryFile::CreateKey(std::string_view key, std::string& error) {
  const std::string folded = FoldKey(key);
  // An existing key succeeds at once, even for a Wine file or one with an error, since nothing
  // needs writing.
  if (keys_.count(folded)) return true;
  if (!ok()) {
    error = error_;
    return false;
  }
  if (is_wine()) {
    error = path_ + ": a Wine prefix's registry is written by Wine only";
    return false;
  }

  // Appending keeps every byte of the file as it was: comments, order and values we do not model.
  std::string old_bytes;
  if (exists_) {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    old_bytes = s.str();
    // A failed open or read leaves the old bytes unknown, and writing would lose them.
    if (!in) {
      error = path_ + ": cannot read";
      return false;
    }
  }
  const std::string eol = crlf_ ? "\r\n" : "\n";
  std::string added;
  if (!exists_) added = std::string(kNewFileHeader) + eol;
  std::string name(key);
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  // Each key gets a blank line and a header, with the name as the caller spelled it, unfolded:
  // SOFTWARE\Hv becomes [HKEY_LOCAL_MACHINE\SOFTWARE\Hv].
  added += eol + "[HKEY_LOCAL_MACHINE\\" + name + "]" + eol;

  std::string contents;
  if (utf16_) {
    // Only the appended text is converted. The old bytes are kept unchanged, byte order mark
    // included.
    contents = old_bytes + Utf8ToUtf16LeBytes(added);
  } else {
    contents = old_bytes + added;
  }
  // Parent folders are made only for a file that did not exist before.
  if (!exists_ && !MakeFolders(ParentOf(path_), kNewFolderMode, error)) return false;
  if (!WriteFileAtomically(path_, contents, kNewFileMode, /*keep_mode=*/true, error)) return false;
  exists_ = true;
  // The key is recorded in memory, with no values, only after the write has succeeded.
  keys_[folded];
  return true;
}

std::optional<std::string> ReadRegistryString(const RegistryFile& registry, std::string_view key,
                                              std::string_view name) {
  const RegValue* value = registry.FindValue(key, name);
  if (value == nullptr) return std::string();
  if (!value->IsString()) return std::nullopt;
  // A program reads a string value as a C string: it ends at the first NUL the data holds.
  return value->text.substr(0, value->text.find('\0'));
}

std::optional<int32_t> ReadRegistryInteger(const RegistryFile& registry, std::string_view key,
                                           std::string_view name) {
  const RegValue* value = registry.FindValue(key, name);
  if (value == nullptr) return std::nullopt;
  return value->AsInteger();
}

}  // namespace hv
