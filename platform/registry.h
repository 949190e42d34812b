// The registry of the desktop platform, kept in a text file: HKEY_LOCAL_MACHINE keys and values
// read from a registry export ("REGEDIT4" or "Windows Registry Editor Version 5.00") or from a Wine
// prefix's system.reg ("WINE REGISTRY Version 2"). Our own file is an export in the 5.00 form and
// grows by appending keys; a Wine prefix's file belongs to its server and is never written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

// Value types, numbered as the platform numbers them.
enum class RegType : uint32_t {
  kNone = 0,
  kString = 1,
  kExpandString = 2,
  kBinary = 3,
  kDword = 4,
  kDwordBigEndian = 5,
  kLink = 6,
  kMultiString = 7,
  kQword = 11,
};

struct RegValue {
  RegType type = RegType::kNone;
  std::vector<uint8_t> data;  // bytes of values written as dword or hex (a dword is 4 bytes,
                              // little-endian); empty for values written as quoted text
  std::string text;           // string and expand-string values, in UTF-8

  bool IsString() const { return type == RegType::kString || type == RegType::kExpandString; }
  // The value as a 32-bit integer: only a dword of exactly four bytes is one.
  std::optional<int32_t> AsInteger() const;
};

enum class RegistryFormat { kRegEdit4, kRegEdit5, kWine };

class RegistryFile {
 public:
  // Reads `path`. A file that does not exist is an empty registry of our own (created on the
  // first CreateKey). An unreadable or malformed file is an empty registry with error() set, and
  // it is never written.
  static RegistryFile Load(const std::string& path);
  // Parses registry text (UTF-8, or UTF-16LE with its byte order mark). `path` names the file in
  // messages and, for Wine, gives the prefix folder.
  static RegistryFile Parse(std::string_view bytes, const std::string& path);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  RegistryFormat format() const { return format_; }
  bool is_wine() const { return format_ == RegistryFormat::kWine; }
  // The Wine prefix folder (the folder holding system.reg) when is_wine(), else "".
  std::string WinePrefix() const;

  // Keys are paths below HKEY_LOCAL_MACHINE such as "SOFTWARE\hintvault\Base2001"; key and value
  // names are compared without regard to letter case. The default value has the name "".
  bool HasKey(std::string_view key) const;
  const RegValue* FindValue(std::string_view key, std::string_view name) const;

  // Makes sure `key` exists, appending it to the file atomically when it does not. Fails (with
  // `error`) for a Wine file, a malformed file or when the file cannot be written.
  bool CreateKey(std::string_view key, std::string& error);

  // Folds a key or value name for comparison: ASCII upper case, "/" never a separator, repeated
  // and outer backslashes dropped.
  static std::string FoldKey(std::string_view key);
  static std::string FoldName(std::string_view name);

 private:
  friend class RegistryParser;

  struct Key {
    std::map<std::string, RegValue> values;  // by folded name
  };

  std::string path_;
  std::string error_;
  RegistryFormat format_ = RegistryFormat::kRegEdit5;
  bool utf16_ = false;      // the file is UTF-16LE (as Windows writes 5.00 exports)
  bool crlf_ = false;       // the file's lines end with CR LF
  bool exists_ = false;     // the file was there when loaded
  std::map<std::string, Key> keys_;  // HKEY_LOCAL_MACHINE keys by folded path
};

// Reads as a desktop program reads the registry. A missing string value reads as "", a string
// read from a value of another type fails (nullopt), and a string ends at the first NUL the value
// holds; an integer read fails when the value is missing or is not a 32-bit integer.
std::optional<std::string> ReadRegistryString(const RegistryFile& registry, std::string_view key,
                                              std::string_view name);
std::optional<int32_t> ReadRegistryInteger(const RegistryFile& registry, std::string_view key,
                                           std::string_view name);

}  // namespace hv
