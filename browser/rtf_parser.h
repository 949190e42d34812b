// Reading the rich text of an entry's memo, without any window toolkit: the parser walks the RTF
// and hands runs of text, paragraph breaks and alignments to a sink. The text pane's document is
// one sink (browser/rtf_reader.h), the plain text of hvtool's exports another, so both show the
// same text.
#pragma once

#include <string>
#include <string_view>

namespace hv::browser {

struct RtfCharState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int half_points = 0;  // 0: the document's default size
  bool operator==(const RtfCharState&) const = default;
};

enum class RtfAlignment { kLeft, kCenter, kRight, kJustify };

struct RtfColor {
  int red = 0, green = 0, blue = 0;
};

class RtfSink {
 public:
  virtual ~RtfSink() = default;
  // The first text of a paragraph is about to come, with the paragraph's alignment.
  virtual void StartBlock(RtfAlignment alignment) = 0;
  // A paragraph break: the text after it goes into a new paragraph.
  virtual void NewBlock() = 0;
  // A run of text (UTF-16) in one character format; `color` is null for the default colour.
  virtual void Run(std::u16string_view text, const RtfCharState& chars, const RtfColor* color) = 0;
};

// Code point of a Windows-1252 byte as the pane shows it: the five bytes the code page leaves
// undefined become U+FFFD.
char16_t RtfCp1252(unsigned char b);

// Walks `rtf`, reading what it can: unknown control words are ignored, unknown destinations
// skipped, and damaged input (unbalanced braces, cut escapes, huge numbers) ends or truncates the
// text but never fails. Runs in time linear in the input's size.
void ParseRtf(std::string_view rtf, RtfSink& sink);

// True when the memo text starts with "{\rtf" (after leading white space).
bool LooksLikeRtf(std::string_view memo);

// A memo's text as the text pane shows it, in UTF-8: rich text read by ParseRtf with paragraphs
// and line breaks as "\n", plain text with its line ends made "\n".
std::string MemoPlainText(std::string_view memo);

}  // namespace hv::browser
