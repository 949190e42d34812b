#include "browser/rtf_writer.h"

#include <cstdio>

#include "dataset/code_page.h"

namespace hv::browser {
namespace {

constexpr char kHeader[] =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs16 ";

// The Windows-1252 byte of a UTF-16 unit, or 0 when the code page has none.
unsigned char Cp1252Byte(QChar c) {
  return c.isSurrogate() ? 0 : CodePointToCp1252(c.unicode());
}

void AppendEscaped(std::string& out, const QString& line) {
  for (const QChar c : line) {
    const unsigned char b = Cp1252Byte(c);
    if (b == '\\' || b == '{' || b == '}') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b == '\t') {
      out += "\\tab ";
    } else if (b >= 0x20 && b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if (b >= 0x80) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\'%02x", b);
      out += hex;
    } else if (b == 0 && c.unicode() != 0) {
      // \u takes a signed 16-bit number; one "?" follows for readers that skip \u (\uc1).
      out += "\\u" + std::to_string(static_cast<int16_t>(c.unicode())) + "?";
    }
    // Other control characters have no place in a line and are dropped.
  }
}

}  // namespace

std::string WriteRtf(const QStringList& lines) {
  std::string out = kHeader;
  for (const QString& line : lines) {
    AppendEscaped(out, line);
    out += "\\par\r\n";
  }
  out += "}\r\n";
  return out;
}

}  // namespace hv::browser
