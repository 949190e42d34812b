/*
 * Turns the text of a registry file into the keys and values of a RegistryFile, keeping only what
 * lies under HKEY_LOCAL_MACHINE, with key paths folded and stored relative to that hive. Parse
 * runs ParseLines, which splits the text into lines, joins backslash-continued hex lines, and then
 * dispatches: the first non-blank line goes to ParseHeader, bracketed lines to ParseKeyLine, and
 * quoted or @ lines to ParseValueLine. Key lines set current_key_ and in_machine_key_, which the
 * value lines after them read, so a key must come before its values. The format taken from the
 * header decides the escape rules and how string bytes are decoded. The first failure records an
 * error and clears the keys read so far.
 */
#include "platform/registry_parser.h"

#include <cctype>

#include "platform/utf16.h"

namespace hv {
namespace {

constexpr std::string_view kRegEdit4Header = "REGEDIT4";
constexpr std::string_view kRegEdit5Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view kWineHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kWineRootComment = ";; All keys relative to ";

// Compares with the C locale's isspace; the cast keeps bytes above 0x7F from being passed as
// negative arguments.
std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  return s;
}

// Advances s past prefix only when s starts with it; substr clamps, so an s shorter than prefix
// simply returns false.
bool ConsumePrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// Gives the value of one hex digit in either case, or -1 so that callers can stop at the first
// non-digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads up to `max_digits` hex digits; false when there is none.
bool ParseHexNumber(std::string_view& in, size_t max_digits, uint32_t& value) {
  // Stops at max_digits, so "dword:123456789" reads "12345678" and leaves "9" for the caller's
  // trailing-text check; eight digits at most always fit in 32 bits.
  value = 0;
  size_t n = 0;
  while (n < max_digits && n < in.size() && HexDigit(in[n]) >= 0) {
    value = value * 16 + static_cast<uint32_t>(HexDigit(in[n]));
    ++n;
  }
  in.remove_prefix(n);
  return n > 0;
}

// "12,ab,\n  cd" -> bytes; blanks and line continuations are allowed between bytes.
bool ParseHexBytes(std::string_view in, std::vector<uint8_t>& out) {
  in = TrimLeft(in);
  while (!in.empty()) {
    uint32_t byte;
    const size_t before = in.size();
    // Each byte needs exactly two digits, so "a," fails after reading only one digit, and a third
    // digit in a row is left in place and then fails the comma check.
    if (!ParseHexNumber(in, 2, byte) || before - in.size() != 2) return false;
    out.push_back(static_cast<uint8_t>(byte));
    in = TrimLeft(in);
    // A trailing comma is accepted: "12," parses 12, skips the comma, finds nothing left and ends
    // with true, and an empty "hex:" gives no bytes.
    if (in.empty()) break;
    if (in.front() != ',') return false;
    in = TrimLeft(in.substr(1));
  }
  return true;
}

// Strings stored as bytes: UTF-16LE in 5.00 exports and Wine files, the ANSI code page in REGEDIT4
// files (read as Latin-1 here, which covers the characters such values hold in practice).
std::string DecodeStringBytes(const std::vector<uint8_t>& data, RegistryFormat format) {
  // Every format other than REGEDIT4 goes through the UTF-16LE helper.
  if (format != RegistryFormat::kRegEdit4) return Utf16LeBytesToUtf8(data.data(), data.size());
  std::string out;
  for (uint8_t b : data) {
    // The first zero byte ends the text, which drops the terminator that the stored bytes carry.
    if (b == 0) break;
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // Encodes a Latin-1 byte as two UTF-8 bytes, so 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// Receives the hive part of a key name already passed through RegistryFile::FoldKey; only these
// two spellings select the machine hive.
bool IsMachineHive(std::string_view folded) {
  return folded == "HKEY_LOCAL_MACHINE" || folded == "HKLM";
}

}  // namespace

void RegistryParser::Parse(std::string_view text, RegistryFile& out) {
  RegistryParser parser(out);
  if (!parser.ParseLines(text)) out.keys_.clear();
}

bool RegistryParser::Fail(const std::string& what) {
  // line_number_ is the first physical line of the logical line being parsed, because ParseLines
  // rewinds it before dispatching.
  out_.error_ = out_.path_ + ": line " + std::to_string(line_number_) + ": " + what;
  return false;
}

bool RegistryParser::ParseLines(std::string_view text) {
  bool header_seen = false;
  std::string logical;  // a value line with its continuation lines joined
  int logical_start = 0;
  while (!text.empty()) {
    // For a last line with no newline, end is npos, so substr takes the whole rest and the text is
    // emptied.
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number_;
    // A single CRLF line marks the whole file as CRLF, and the CR is dropped before any other
    // check.
    if (!line.empty() && line.back() == '\r') {
      out_.crlf_ = true;
      line.remove_suffix(1);
    }
    if (!logical.empty()) {
      // Continuation lines lose their leading indentation and are appended where the backslash was
      // removed.
      logical += TrimLeft(line);
    } else {
      logical_start = line_number_;
      logical = line;
    }
    // Long binary values go on over several lines, each but the last ending in a backslash.
    if (TrimRight(logical).ends_with('\\') && logical.find("=hex") != std::string::npos && !text.empty()) {
      logical = std::string(TrimRight(logical));
      logical.pop_back();
      continue;
    }
    // Errors report the line where the logical line began; the real position is restored
    // afterwards so numbering continues after the last joined line.
    const int last_line = line_number_;
    line_number_ = logical_start;
    const std::string_view whole = TrimRight(logical);
    bool ok = true;
    if (!header_seen) {
      if (!TrimLeft(whole).empty()) {
        // Leading blank lines are skipped, and the first non-blank line must be one of the three
        // headers.
        ok = ParseHeader(TrimLeft(whole));
        header_seen = true;
      }
    } else if (whole.empty()) {
      // blank
    } else if (out_.is_wine() && whole.starts_with(kWineRootComment)) {
      // The Wine root comment decides, for all the keys after it, whether they count as machine
      // keys; only the doubled-backslash Machine root keeps them.
      wine_machine_root_ = whole.substr(kWineRootComment.size()) == "\\\\Machine";
    } else if (whole.front() == ';' || (out_.is_wine() && whole.front() == '#')) {
      // comments; "#time=", "#arch=", "#class=" and "#link" are Wine's metadata
    } else if (whole.front() == '[') {
      ok = ParseKeyLine(whole);
    } else if (whole.front() == '"' || whole.front() == '@') {
      ok = ParseValueLine(whole);
    } else {
      // Any other first character ends up here, including leading blanks before a key or value,
      // because whole is trimmed only on the right.
      ok = Fail("not a key or a value");
    }
    if (!ok) return false;
    line_number_ = last_line;
    logical.clear();
  }
  // Reached when the text is empty or holds only blank lines.
  if (!header_seen) return Fail("the file is empty");
  return true;
}

bool RegistryParser::ParseHeader(std::string_view line) {
  // Compares exactly and with case after trimming both sides, so whitespace around the header is
  // allowed but other spellings are not.
  if (line == kRegEdit4Header) {
    out_.format_ = RegistryFormat::kRegEdit4;
  } else if (line == kRegEdit5Header) {
    out_.format_ = RegistryFormat::kRegEdit5;
  } else if (line == kWineHeader) {
    out_.format_ = RegistryFormat::kWine;
  } else {
    return Fail("not a registry file (unknown first line)");
  }
  return true;
}

bool RegistryParser::ParseKeyLine(std::string_view line) {
  std::string_view rest = line.substr(1);
  std::string name;
  bool remove = false;
  if (out_.is_wine()) {
    // Wine escapes the key name like a string and may put a timestamp after the bracket.
    std::string raw;
    // Copies the escaped name up to the first unescaped ']', keeping each backslash pair together
    // so an escaped bracket does not end the name.
    while (!rest.empty() && rest.front() != ']') {
      if (rest.front() == '\\' && rest.size() > 1) {
        raw += rest.substr(0, 2);
        rest.remove_prefix(2);
      } else {
        raw += rest.front();
        rest.remove_prefix(1);
      }
    }
    if (rest.empty()) return Fail("key name without closing bracket");
    rest.remove_prefix(1);
    // Wrapping the raw name in quotes lets ParseQuoted apply Wine's string escapes to the key
    // name.
    std::string quoted = "\"" + raw + "\"";
    std::string_view q = quoted;
    if (!ParseQuoted(q, name)) return false;
    rest = TrimLeft(rest);
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    if (!TrimLeft(rest).empty()) return Fail("unexpected text after the key name");
  } else {
    // A key line must end in ']', and a '-' right after '[' asks for the key to be deleted.
    if (line.back() != ']') return Fail("key name without closing bracket");
    rest.remove_suffix(1);
    remove = ConsumePrefix(rest, "-");
    name = std::string(rest);
  }

  std::string folded = RegistryFile::FoldKey(name);
  if (out_.is_wine()) {
    in_machine_key_ = wine_machine_root_;
  } else {
    const size_t slash = folded.find('\\');
    in_machine_key_ = IsMachineHive(folded.substr(0, slash));
    // Export keys name the hive first, so for [HKEY_LOCAL_MACHINE\Software\X] only the folded
    // Software\X is kept, and a bare hive name becomes the empty key.
    folded = slash == std::string::npos ? std::string() : folded.substr(slash + 1);
  }
  have_key_ = true;
  current_key_ = folded;
  // Keys outside the machine hive are still tracked as current so that their values can be
  // skipped.
  if (!in_machine_key_) return true;
  if (remove) {
    // Removes the key and everything below it.
    const std::string prefix = folded + "\\";
    for (auto it = out_.keys_.begin(); it != out_.keys_.end();) {
      it = (it->first == folded || it->first.starts_with(prefix)) ? out_.keys_.erase(it) : std::next(it);
    }
    in_machine_key_ = false;  // values under a removed key go nowhere
    return true;
  }
  // operator[] creates the key when it is missing, so an empty key section still shows up in
  // keys_, and an existing key keeps its values.
  out_.keys_[folded];
  return true;
}

// Reads one quoted text from the front of in and leaves in just after the closing quote. Wine
// escapes collect as UTF-16 units in wide_run, which is flushed before any literal byte, so a
// surrogate pair written as two \x escapes becomes one UTF-8 character.
bool RegistryParser::ParseQuoted(std::string_view& in, std::string& out) {
  if (in.empty() || in.front() != '"') return Fail("expected a quoted text");
  in.remove_prefix(1);
  std::u16string wide_run;  // \x escapes are UTF-16 code units; pairs make one character
  auto flush_wide = [&] {
    if (wide_run.empty()) return;
    out += Utf16ToUtf8(wide_run);
    wide_run.clear();
  };
  while (!in.empty()) {
    const char c = in.front();
    in.remove_prefix(1);
    if (c == '"') {
      flush_wide();
      return true;
    }
    // A backslash that is the very last character is kept as it is.
    if (c != '\\' || in.empty()) {
      flush_wide();
      out += c;
      continue;
    }
    const char e = in.front();
    in.remove_prefix(1);
    if (!out_.is_wine()) {
      // Exports escape only the backslash and the quote.
      flush_wide();
      // In exports an unknown escape keeps its backslash, so \n stays as two characters, a
      // backslash and an n.
      if (e != '\\' && e != '"') out += '\\';
      out += e;
      continue;
    }
    uint32_t unit = 0;
    switch (e) {
      case 'a': unit = '\a'; break;
      case 'b': unit = '\b'; break;
      case 'e': unit = 0x1B; break;
      case 'f': unit = '\f'; break;
      case 'n': unit = '\n'; break;
      case 'r': unit = '\r'; break;
      case 't': unit = '\t'; break;
      case 'v': unit = '\v'; break;
      case 'x':
        // Reads up to four hex digits as one UTF-16 unit, so \x41 gives 0x41.
        if (!ParseHexNumber(in, 4, unit)) return Fail("bad \\x escape");
        break;
      default:
        // Takes one to three octal digits: \101 gives 65 and \777 gives 511, which still fits in
        // one unit.
        if (e >= '0' && e <= '7') {
          unit = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2 && !in.empty() && in.front() >= '0' && in.front() <= '7'; ++k) {
            unit = unit * 8 + static_cast<uint32_t>(in.front() - '0');
            in.remove_prefix(1);
          }
        } else {
          unit = static_cast<unsigned char>(e);
        }
    }
    // Every path above gives a value below 0x10000, so narrowing to char16_t loses nothing.
    wide_run += static_cast<char16_t>(unit);
  }
  return Fail("quoted text without closing quote");
}

// Parses the text after '=' into value, or sets remove for the export form "-". It relies on
// value.type starting as kNone, which is how it tells whether str() set a type.
bool RegistryParser::ParseData(std::string_view in, RegValue& value, bool& remove) {
  remove = false;
  uint32_t type = 0;
  if (in == "-" && !out_.is_wine()) {
    remove = true;
    return true;
  }
  if (out_.is_wine() && ConsumePrefix(in, "str(")) {
    // str(2):"..." and str(7):"..." hold expand and multi strings as text.
    if (!ParseHexNumber(in, 8, type) || !ConsumePrefix(in, "):")) return Fail("bad str() value");
    value.type = static_cast<RegType>(type);
  }
  if (!in.empty() && in.front() == '"') {
    if (value.type == RegType::kNone) value.type = RegType::kString;
    if (!ParseQuoted(in, value.text)) return false;
    if (!TrimLeft(in).empty()) return Fail("unexpected text after a string value");
    return true;
  }
  // Reached with a type already set only after str() that is not followed by a quoted text.
  if (value.type != RegType::kNone) return Fail("bad str() value");
  if (ConsumePrefix(in, "dword:")) {
    uint32_t number;
    if (!ParseHexNumber(in, 8, number) || !TrimLeft(in).empty()) return Fail("bad dword value");
    value.type = RegType::kDword;
    // Stores the number little-endian, so dword:00000102 gives the bytes 02 01 00 00.
    value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                  static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    return true;
  }
  if (ConsumePrefix(in, "hex(")) {
    if (!ParseHexNumber(in, 8, type) || !ConsumePrefix(in, ")")) return Fail("bad hex() type");
  } else if (ConsumePrefix(in, "hex")) {
    // Plain "hex:" means binary, while "hex(7):" carries its type number in hex.
    type = static_cast<uint32_t>(RegType::kBinary);
  } else {
    return Fail("unknown value type");
  }
  if (!ConsumePrefix(in, ":") || !ParseHexBytes(in, value.data)) return Fail("bad hex bytes");
  value.type = static_cast<RegType>(type);
  // When IsString reports a string type, hex data also gets decoded text, so value.text is filled
  // for both the quoted and the hex forms.
  if (value.IsString()) value.text = DecodeStringBytes(value.data, out_.format_);
  return true;
}

bool RegistryParser::ParseValueLine(std::string_view line) {
  if (!have_key_) return Fail("value outside of any key");
  std::string name;
  // '@' names the default value, which is stored under the folded empty name.
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else if (!ParseQuoted(line, name)) {
    return false;
  }
  line = TrimLeft(line);
  if (!ConsumePrefix(line, "=")) return Fail("expected '=' after the value name");
  RegValue value;
  bool remove = false;
  if (!ParseData(TrimLeft(line), value, remove)) return false;
  // Values under skipped keys are still parsed, so a malformed one still fails the whole file.
  if (!in_machine_key_) return true;
  // A later value with the same folded name replaces the earlier one.
  auto& values = out_.keys_[current_key_].values;
  if (remove) {
    values.erase(RegistryFile::FoldName(name));
  } else {
    values[RegistryFile::FoldName(name)] = std::move(value);
  }
  return true;
}

}  // namespace hv
