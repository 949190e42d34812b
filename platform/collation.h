// String collation for single-byte Windows-1252 text: the order of index keys in the single-file
// database and of names in the container's directory; and its extension to UTF-16 text, the order
// of wide string keys.
//
// The order is a fixed emulation of the desktop platform's default ("word sort") comparison for
// Windows-1252, reduced to a rank per byte value. The ranks are a permutation of 0..255, so two
// strings compare by the ranks of their bytes, one position after the other, and a string that is
// a prefix of another sorts first. The byte values in ascending rank:
//
//   1. NUL.
//   2. Controls and the five unassigned bytes, which the platform ignores: 01-08, 0E-1F, 7F, 81,
//      8D, 8F, 90, 9D, in byte order.
//   3. The marks that word sort sets apart from other punctuation: apostrophe ', hyphen -, soft
//      hyphen (AD), en dash (96), em dash (97).
//   4. White space: tab, line feed, vertical tab, form feed, carriage return, space, no-break space.
//   5. Punctuation: ! " # $ % & ( ) * , . / : ; ? @ [ \ ] ^ _ ` { | } ~, then the non-ASCII marks
//      in byte order: ‚ „ … † ‡ ˆ ‰ ‹ ‘ ’ “ ” • ˜ › ¡ ¦ ¨ « ¯ ´ · ¸ » ¿.
//   6. Symbols: + < = >, then in byte order € ™ ¢ £ ¤ ¥ § © ¬ ® ° ± µ ¶ × ÷.
//   7. Digits, each followed by its variants: 0, 1 ¹ ¼ ½ ¾, 2 ², 3 ³, 4, 5, 6, 7, 8, 9.
//   8. Letters, alphabetically by base letter; within a letter the plain form first, then the
//      accented forms in the order acute, grave, circumflex, diaeresis, tilde, ring, cedilla,
//      stroke, caron; every lower-case form directly before its upper-case form. Ligatures and
//      special letters close their base letter's group: a A ª á Á à À â Â ä Ä ã Ã å Å æ Æ, b B,
//      c C ç Ç, d D ð Ð, e E é É è È ê Ê ë Ë, f F ƒ, ..., n N ñ Ñ, o O º ó Ó ò Ò ô Ô ö Ö õ Õ ø Ø
//      œ Œ, ..., s S š Š ß, ..., u U ú Ú ù Ù û Û ü Ü, ..., y Y ý Ý ÿ Ÿ, z Z ž Ž, then þ Þ.
//
// Case-insensitive comparison compares the ranks of the upper-case forms: a-z fold to A-Z, the
// accented lower-case letters to their upper-case forms (à to À, ÿ to Ÿ, š to Š, œ to Œ, ž to
// Ž); ß, µ, ƒ, ª and º have no single-byte upper-case form and stay as they are. Two strings are
// equal without regard to case exactly when their upper-case forms are equal byte for byte.
//
// Wide strings (UTF-16) follow the same order for every character that Windows-1252 holds, so a
// text sorts alike in a string and in a wide string field. Beyond that page:
//   - Latin letters of Latin Extended-A (U+0100 to U+017F: ą ć ę ł ń ő ś ź ż ...) close the group
//     of their base letter, after its Windows-1252 forms: ł after L, before m. Among themselves
//     they keep the code page's order, the lower-case form of a pair directly before its upper.
//   - Every other character follows all of the above in code-point order of its upper-case form,
//     the lower-case form first: Greek, then Cyrillic, ..., then CJK ideographs.
// Case-insensitive comparison compares upper-case forms: Windows-1252 as above, Latin
// Extended-A, Greek, Cyrillic and full-width Latin letters by their pairs. Surrogate pairs count
// as one character; a length limit counts UTF-16 code units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

using ByteTable = std::array<uint8_t, 256>;

// rank[c]: the position of byte c in the order above (a permutation of 0..255).
const ByteTable& RankTable();
// upper[c] / lower[c]: the single-character case conversion, in byte space.
const ByteTable& UpperTable();
const ByteTable& LowerTable();

inline uint8_t ToUpper1252(uint8_t c) { return UpperTable()[c]; }

// Compares a and b in the order above; negative, 0 or positive. With max_length, at most that
// many bytes of each string take part.
int CompareStringRank(std::string_view a, std::string_view b, bool case_insensitive);
int CompareStringRank(std::string_view a, std::string_view b, bool case_insensitive,
                      size_t max_length);

// Compares UTF-16 strings in the wide-string order above; negative, 0 or positive. With
// max_length, at most that many code units of each string take part.
int CompareWideString(std::u16string_view a, std::u16string_view b, bool case_insensitive);
int CompareWideString(std::u16string_view a, std::u16string_view b, bool case_insensitive,
                      size_t max_length);

}  // namespace hv
