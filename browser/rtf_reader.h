// Turns the text of an entry's memo field into the document the text pane shows. The memo holds
// either rich text (RTF, as the word processors of the time wrote it) or plain text, both in the
// Windows-1252 code page.
#pragma once

#include <QString>
#include <string_view>

#include "browser/rtf_parser.h"

class QTextDocument;

namespace hv::browser {

// Decodes Windows-1252 bytes; the five bytes the code page leaves undefined map to U+FFFD.
QString DecodeWindows1252(std::string_view bytes);

// Replaces the content of doc with the RTF document rtf. Reads what it can: unknown control
// words are ignored, unknown destinations skipped, and damaged input (unbalanced braces, cut
// escapes, huge numbers) ends or truncates the text but never fails. Runs in time linear in the
// input's size.
void ReadRtf(std::string_view rtf, QTextDocument& doc);

// Fills doc from a memo: RTF when LooksLikeRtf, else plain text with any line-ending convention.
void LoadMemo(std::string_view memo, QTextDocument& doc);

}  // namespace hv::browser
