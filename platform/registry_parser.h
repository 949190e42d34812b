// Reads the text of a registry file into a RegistryFile (see registry.h for the formats).
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace hv {

class RegistryParser {
 public:
  // Fills `out` from `text` (already UTF-8); on the first malformed line sets out.error_ to
  // "<path>: line N: <what>" and drops everything read.
  static void Parse(std::string_view text, RegistryFile& out);

 private:
  explicit RegistryParser(RegistryFile& out) : out_(out) {}
  bool ParseLines(std::string_view text);
  bool ParseHeader(std::string_view line);
  bool ParseKeyLine(std::string_view line);
  bool ParseValueLine(std::string_view line);
  bool ParseQuoted(std::string_view& in, std::string& out);
  bool ParseData(std::string_view in, RegValue& value, bool& remove);
  bool Fail(const std::string& what);

  RegistryFile& out_;
  int line_number_ = 0;
  bool wine_machine_root_ = true;  // a Wine file's keys are relative to HKEY_LOCAL_MACHINE
  bool in_machine_key_ = false;    // the current key lies under HKEY_LOCAL_MACHINE
  bool have_key_ = false;
  std::string current_key_;        // folded, relative to HKEY_LOCAL_MACHINE
};

}  // namespace hv
