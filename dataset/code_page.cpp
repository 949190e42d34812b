/*
 * Converts text between single-byte Windows-1252 and UTF-8. Decoding copies ASCII runs whole and
 * turns every other byte into a code point through the platform table, then into one to three
 * UTF-8 bytes. Encoding decodes one UTF-8 sequence at a time and maps its code point back to a
 * byte. The exact variant stops at the first failure rather than writing '?'.
 */
#include "dataset/code_page.h"

#include <cstdint>

namespace hv {
namespace {

// Emits one, two or three bytes by the size of the code point; for example, 0xE9 becomes 0xC3
// 0xA9, since 0xE9>>6 is 3 and 0xE9&0x3F is 0x29.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Runs of ASCII, most of any text, are the same bytes in both and go across whole.
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
    out.append(text.data() + i, end - i);
    if (end == text.size()) break;
    AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(text[end])));
    i = end + 1;
  }
  return out;
}

namespace {

// Converts text, putting '?' for what Windows-1252 cannot hold; with exact, stops there instead
// and answers false.
bool ConvertUtf8ToCp1252(std::string_view text, std::string& out, bool exact) {
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      if (exact) return false;
      out.push_back('?');
      ++i;
      continue;
    }
    // All continuation bytes must lie inside the text; a lead byte that needs two of them with
    // only one byte left counts as malformed.
    bool ok = i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto cont = static_cast<uint8_t>(text[i + k]);
      if ((cont & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cont & 0x3F);
    }
    // A zero from CodePointToCp1252 is read as "no mapping", except for code point 0, which really
    // is byte 0.
    const unsigned char byte = ok ? CodePointToCp1252(cp) : 0;
    if (!ok || (byte == 0 && cp != 0)) {
      if (exact) return false;
      out.push_back('?');
      // A malformed sequence skips only its lead byte, so the next bytes are read again as new
      // characters; for example, C3 28 gives "?(". A well-formed sequence with no mapping is
      // skipped whole.
      i += ok ? 1 + static_cast<size_t>(extra) : 1;
      continue;
    }
    out.push_back(static_cast<char>(byte));
    i += 1 + static_cast<size_t>(extra);
  }
  return true;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  ConvertUtf8ToCp1252(text, out, false);
  return out;
}

std::optional<std::string> Utf8ToCp1252Exact(std::string_view text) {
  std::string out;
  if (!ConvertUtf8ToCp1252(text, out, true)) return std::nullopt;
  return out;
}

}  // namespace hv
