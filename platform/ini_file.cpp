/*
 * Parses INI text in one pass, line by line, into a map keyed by the upper-cased section and key
 * joined with a newline; Get builds the same slot string. Because lines are split on '\n', no
 * parsed name contains a newline, so the joined form keeps section "A" with key "BC" apart from
 * section "AB" with key "C".
 */
#include "platform/ini_file.h"

#include "platform/text.h"

namespace hv {
namespace {

// A trailing '\r' is dropped too, so CRLF files parse like LF ones.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string Slot(std::string_view section, std::string_view key) {
  return AsciiUpper(section) + "\n" + AsciiUpper(key);
}

}  // namespace

IniFile IniFile::Parse(std::string_view text, std::vector<std::string>& warnings) {
  IniFile ini;
  std::string section;
  int line_number = 0;
  // A UTF-8 byte order mark is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    // The last line may lack a newline; then the rest of the text is consumed and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    // A "[...]" line sets the section for every following key; keys before any header go into the
    // empty section.
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      continue;
    }
    const size_t equals = line.find('=');
    // Only the first '=' splits, so a value may contain '='. A line without '=', or with an empty
    // name such as "=x", only adds a warning.
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)).empty()) {
      warnings.push_back("line " + std::to_string(line_number) + " is not a setting and was ignored");
      continue;
    }
    // "key=" stores an empty string, which Get returns as present.
    ini.values_[Slot(section, Trim(line.substr(0, equals)))] = std::string(Trim(line.substr(equals + 1)));
  }
  return ini;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const auto it = values_.find(Slot(section, key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace hv
