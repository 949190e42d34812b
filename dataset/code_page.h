// Text in the dataset layer is stored as the tables store it: single-byte Windows-1252. These
// helpers convert at the edges (user interface, JSON, command line), which speak UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/cp1252.h"

namespace hv {

// Every Windows-1252 byte maps to one code point; the five undefined bytes (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 control of the same value so the conversion round-trips.
std::string Cp1252ToUtf8(std::string_view text);

// Code points Windows-1252 cannot represent, and malformed UTF-8 sequences, become '?'.
std::string Utf8ToCp1252(std::string_view text);

// The Windows-1252 form of UTF-8 text, or nullopt when a character has none or the text is not
// UTF-8: for text that must not change, such as a password.
std::optional<std::string> Utf8ToCp1252Exact(std::string_view text);

}  // namespace hv
