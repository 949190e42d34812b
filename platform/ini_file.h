// A small reader of INI text: "[Section]" headers, "Key=Value" lines, comments starting with ';'
// or '#'. Section and key names are compared without regard to ASCII letter case; blanks around
// names and values are trimmed. A later duplicate key replaces an earlier one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class IniFile {
 public:
  // Parses `text`; every line that is neither a section, a key, a comment nor blank adds a
  // warning naming its line number (the line itself is not repeated: it may hold a secret).
  static IniFile Parse(std::string_view text, std::vector<std::string>& warnings);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

 private:
  // Upper-cased "SECTION\nKEY" -> value.
  std::map<std::string, std::string> values_;
};

}  // namespace hv
