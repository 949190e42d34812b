// Text in the dataset layer is stored as the tables store it: single-byte Windows-1252. These
// helpers convert at the edges (user interface, JSON, command line), which speak UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// The code point of one Windows-1252 byte. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) give the C1 control of the same value.
char32_t Cp1252ToCodePoint(unsigned char byte);
// The Windows-1252 byte of a code point, or 0 when the code page has none (and for U+0000).
unsigned char CodePointToCp1252(char32_t cp);

// Every Windows-1252 byte maps to one code point; the five undefined bytes (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 control of the same value so the conversion round-trips.
std::string Cp1252ToUtf8(std::string_view text);

// Code points Windows-1252 cannot represent, and malformed UTF-8 sequences, become '?'.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace hv
