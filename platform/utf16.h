// Conversions between UTF-8 and UTF-16 (little-endian bytes or code units). Unpaired surrogates
// and broken UTF-8 become U+FFFD instead of failing: registry text comes from other programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

std::string Utf16ToUtf8(const std::u16string& units);
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16LE bytes (an odd last byte is dropped) to UTF-8; a terminating zero unit ends the text.
std::string Utf16LeBytesToUtf8(const uint8_t* bytes, size_t size);
std::string Utf8ToUtf16LeBytes(std::string_view text);

}  // namespace hv
