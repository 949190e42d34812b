// Small text helpers for names: case, blanks and ";"-separated name lists. Two ways of ignoring
// case are in use, and each caller names the one it means:
//   - ASCII case: a-z against A-Z and nothing else (keywords, Boolean words, file names, keys of
//     the registry file and INI text, MiniTable field names, Locate values of the dataset layer);
//   - Windows-1252 case: the accented letters fold too (à/À, š/Š, ÿ/Ÿ), as the collation's
//     case-insensitive order compares (names of the single-file database, the container's
//     directory and the dataset layer's fields).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv {

// ASCII case: only the letters a-z and A-Z change; every other byte stays as it is.
char AsciiUpper(char c);
char AsciiLower(char c);
std::string AsciiUpper(std::string_view text);
std::string AsciiLower(std::string_view text);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// Equal without regard to Windows-1252 case: the upper-case forms of the collation are equal
// byte for byte (exactly when the case-insensitive collation order holds a and b equal).
bool EqualIgnoringCase1252(std::string_view a, std::string_view b);

// text without the spaces (' ' only) at either end.
std::string TrimSpaces(std::string_view text);

// The pieces of a ";"-separated list as they stand, empty ones included: "" is one empty piece,
// "a;;b" three pieces. Callers trim or drop pieces as their list allows.
std::vector<std::string> SplitNameList(std::string_view list);
// The names joined by ";" (the inverse of SplitNameList).
std::string JoinNameList(const std::vector<std::string>& names);

}  // namespace hv
