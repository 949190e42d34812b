// The Windows-1252 code page: the single-byte text of the tables, as code points and back.
#pragma once

namespace hv {

// The code point of one Windows-1252 byte. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) give the C1 control of the same value.
char32_t Cp1252ToCodePoint(unsigned char byte);
// The Windows-1252 byte of a code point, or 0 when the code page has none (and for U+0000).
unsigned char CodePointToCp1252(char32_t cp);

}  // namespace hv
