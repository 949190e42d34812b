/*
 * Reads RTF in one forward pass and reports what it finds to an RtfSink, and MemoPlainText reuses
 * that pass for a plain-text copy. RtfParser keeps a stack of GroupState that is copied on each
 * '{' and popped on each '}', so formatting and the current destination end with their group.
 * Control words change the top state. Text bytes become UTF-16 characters gathered into a run,
 * which is flushed to the sink when the character format changes or a paragraph ends. Paragraph
 * breaks are held back until more text follows.
 */
#include "browser/rtf_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataset/code_page.h"
#include "platform/utf16.h"

namespace hv::browser {
namespace {

// Longest control word and parameter the reader takes; longer runs are read but cut, so a
// damaged file cannot make a token unbounded in meaning.
constexpr int kMaxWordLength = 32;
constexpr int kMaxParamDigits = 10;
// Group nesting beyond this depth still balances braces but shares the deepest state.
constexpr size_t kMaxDepth = 4096;
// Font sizes outside this range (in half-points) are ignored.
constexpr int kMinHalfPoints = 2;
constexpr int kMaxHalfPoints = 1000;

struct CharState {
  RtfCharState format;
  int color = 0;  // index into the colour table; 0 is the default colour
  bool operator==(const CharState&) const = default;
};

enum class Destination { kText, kColorTable, kSkip };

// Everything an RTF group scopes. A closing brace restores the enclosing group's state.
struct GroupState {
  CharState chars;
  RtfAlignment alignment = RtfAlignment::kLeft;
  Destination destination = Destination::kText;
  int unicode_fallback = 1;  // \ucN: characters that follow each \uN as its fallback
};

// Destinations whose content is never shown; the rest of their group is skipped.
bool IsSkippedDestination(std::string_view word) {
  static constexpr std::string_view kSkipped[] = {
      "fonttbl",   "filetbl",     "stylesheet",        "info",       "pict",     "object",
      "objdata",   "header",      "headerl",           "headerr",    "headerf",  "footer",
      "footerl",   "footerr",     "footerf",           "footnote",   "fldinst",  "xmlnstbl",
      "listtable", "listoverridetable", "rsidtbl",     "generator",  "themedata", "colorschememapping",
      "latentstyles", "datastore", "pgdsctbl",         "revtbl",     "bkmkstart", "bkmkend",
      "mmathPr",   "template",    "docvar",            "userprops",  "nonshppict", "shpinst",
      "annotation", "atnid",      "atnauthor"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), word) != std::end(kSkipped);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class RtfParser {
 public:
  RtfParser(std::string_view in, RtfSink& sink) : in_(in), sink_(sink) {}

  void Run() {
    // The base state stands outside the document; the '{' of "{\rtf" pushes a second one, and
    // CloseGroup treats a stack of two as the document's end.
    stack_.push_back(GroupState{});
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        OpenGroup();
      } else if (c == '}') {
        ++pos_;
        if (!CloseGroup()) break;  // the document's own group ended
      } else if (c == '\\') {
        ++pos_;
        ReadControl();
      } else if (c == '\r' || c == '\n' || c == '\0') {
        ++pos_;
      } else {
        ++pos_;
        if (state().destination == Destination::kColorTable) {
          if (c == ';') EndColor();
        } else {
          EmitByte(static_cast<unsigned char>(c));
        }
      }
    }
    Flush();
  }

 private:
  GroupState& state() { return stack_.back(); }

  void OpenGroup() {
    pending_fallback_ = 0;
    // Nothing is pushed, so the stack's memory stays bounded; the count lets the matching '}' be
    // absorbed without popping.
    if (stack_.size() >= kMaxDepth) {
      ++overflow_depth_;
      return;
    }
    stack_.push_back(stack_.back());
  }

  // Returns false when the outermost group closes.
  bool CloseGroup() {
    pending_fallback_ = 0;
    if (overflow_depth_ > 0) {
      --overflow_depth_;
      return true;
    }
    // A stray '}' before any '{' also ends reading here, since the stack then holds only the base
    // state.
    if (stack_.size() <= 2) return false;
    stack_.pop_back();
    return true;
  }

  void ReadControl() {
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!IsLetter(c)) {
      ++pos_;
      ReadSymbol(c);
      return;
    }
    std::string word;
    while (pos_ < in_.size() && IsLetter(in_[pos_])) {
      // Letters past kMaxWordLength are consumed but not kept, so an overlong word matches none of
      // the words ApplyWord knows.
      if (word.size() < kMaxWordLength) word.push_back(in_[pos_]);
      ++pos_;
    }
    bool has_param = false;
    bool negative = false;
    int64_t value = 0;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      // Digits past the tenth are consumed but ignored, so the value fits int64_t before the clamp
      // below.
      if (digits < kMaxParamDigits) value = value * 10 + (in_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    has_param = digits > 0;
    // Example: in "\fs24 x" the word is "fs" with 24; the one space after it is its delimiter, so
    // only "x" is text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    value = std::clamp<int64_t>(negative ? -value : value, INT32_MIN, INT32_MAX);
    ApplyWord(word, has_param, static_cast<int>(value));
  }

  void ReadSymbol(char c) {
    switch (c) {
      case '\'': {
        // Example: "\'e9" gives hi 14 and lo 9, so the byte 233, which EmitByte decodes as
        // Windows-1252.
        int hi = pos_ < in_.size() ? HexDigit(in_[pos_]) : -1;
        int lo = pos_ + 1 < in_.size() ? HexDigit(in_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) return;  // a cut escape is dropped
        pos_ += 2;
        if (state().destination == Destination::kText) EmitByte(static_cast<unsigned char>(hi * 16 + lo));
        return;
      }
      case '\\':
      case '{':
      case '}':
        if (state().destination == Destination::kText) EmitByte(static_cast<unsigned char>(c));
        return;
      case '~':
        EmitChar(0x00A0);
        return;
      case '_':
        EmitChar(0x2011);
        return;
      case '*':
        // \* marks an optional destination; every one of them, known or not, is skipped to the end
        // of this group.
        state().destination = Destination::kSkip;
        return;
      case '\r':
      case '\n':
        if (!ConsumeFallback()) Paragraph();
        return;
      default:  // \- (optional hyphen), \: and \| carry nothing visible
        ConsumeFallback();
        return;
    }
  }

  void ApplyWord(std::string_view w, bool has_param, int value) {
    GroupState& s = state();
    if (w == "bin") {
      // Raw binary data follows; it is never text.
      const size_t n = has_param && value > 0 ? static_cast<size_t>(value) : 0;
      // This runs before the kSkip check, so binary data inside a skipped group cannot be read as
      // braces; the count is cut at the input's end.
      pos_ += std::min(n, in_.size() - pos_);
      return;
    }
    if (s.destination == Destination::kSkip) return;
    if (w == "colortbl") {
      s.destination = Destination::kColorTable;
      colors_.clear();
      red_ = green_ = blue_ = 0;
      color_set_ = false;
      return;
    }
    if (IsSkippedDestination(w)) {
      s.destination = Destination::kSkip;
      return;
    }
    // Example: "{\colortbl;\red255\green0\blue0;}" gives entry 0 without colour and entry 1 red,
    // so \cf1 colours later text red.
    if (s.destination == Destination::kColorTable) {
      const int channel = std::clamp(value, 0, 255);
      if (w == "red") red_ = channel, color_set_ = true;
      else if (w == "green") green_ = channel, color_set_ = true;
      else if (w == "blue") blue_ = channel, color_set_ = true;
      return;
    }
    if (w == "u") {
      // \uN is a signed 16-bit UTF-16 unit; surrogate pairs arrive as two \u words.
      if (has_param) {
        const bool in_range = value >= INT16_MIN && value <= UINT16_MAX;
        EmitChar(in_range ? static_cast<char16_t>(static_cast<uint16_t>(value)) : char16_t{0xFFFD});
      }
      pending_fallback_ = s.unicode_fallback;
      return;
    }
    // Any other word read while a fallback is pending counts as one fallback character and does
    // nothing.
    if (ConsumeFallback()) return;
    // A toggle without a parameter, or with a nonzero one, switches on: \b turns bold on, \b0
    // turns it off.
    const bool on = !has_param || value != 0;
    if (w == "par" || w == "sect" || w == "page" || w == "row") Paragraph();
    else if (w == "line") EmitChar(0x2028);
    else if (w == "tab" || w == "cell") EmitChar(u'\t');
    else if (w == "b") s.chars.format.bold = on;
    else if (w == "i") s.chars.format.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash") s.chars.format.underline = on;
    else if (w == "ulnone") s.chars.format.underline = false;
    else if (w == "strike") s.chars.format.strike = on;
    else if (w == "fs") s.chars.format.half_points = (value >= kMinHalfPoints && value <= kMaxHalfPoints) ? value : 0;
    else if (w == "cf") s.chars.color = std::max(value, 0);
    else if (w == "plain") s.chars = CharState{};
    else if (w == "pard") s.alignment = RtfAlignment::kLeft;
    else if (w == "ql") s.alignment = RtfAlignment::kLeft;
    else if (w == "qc") s.alignment = RtfAlignment::kCenter;
    else if (w == "qr") s.alignment = RtfAlignment::kRight;
    else if (w == "qj") s.alignment = RtfAlignment::kJustify;
    else if (w == "uc") s.unicode_fallback = std::clamp(value, 0, 16);
    else if (w == "emdash") EmitChar(0x2014);
    else if (w == "endash") EmitChar(0x2013);
    else if (w == "bullet") EmitChar(0x2022);
    else if (w == "lquote") EmitChar(0x2018);
    else if (w == "rquote") EmitChar(0x2019);
    else if (w == "ldblquote") EmitChar(0x201C);
    else if (w == "rdblquote") EmitChar(0x201D);
    else if (w == "emspace" || w == "enspace" || w == "qmspace") EmitChar(u' ');
  }

  // While the fallback of a \uN is pending, the next character-like token is dropped.
  bool ConsumeFallback() {
    if (pending_fallback_ <= 0) return false;
    --pending_fallback_;
    return true;
  }

  void EmitByte(unsigned char b) {
    if (ConsumeFallback()) return;
    EmitChar(RtfCp1252(b));
  }

  void EmitChar(char16_t ch) {
    const GroupState& s = state();
    if (s.destination != Destination::kText) return;
    // A change of format closes the current run, so each Run call carries one format.
    if (!(s.chars == run_chars_)) Flush();
    run_chars_ = s.chars;
    // Paragraph breaks are placed lazily so that the writer's closing \par adds no empty line.
    for (; pending_paragraphs_ > 0; --pending_paragraphs_) {
      // Empty paragraphs get StartBlock too, so their alignment is set. Example: "a\par\par b"
      // gives the blocks "a", "" and "b".
      if (!block_started_) StartBlock(s.alignment);
      sink_.NewBlock();
      block_started_ = false;
    }
    // The alignment is taken at the paragraph's first character, not at its \par.
    if (!block_started_) StartBlock(s.alignment);
    run_.push_back(ch);
  }

  void Paragraph() {
    if (state().destination != Destination::kText) return;
    Flush();
    ++pending_paragraphs_;
  }

  void StartBlock(RtfAlignment alignment) {
    sink_.StartBlock(alignment);
    block_started_ = true;
  }

  void Flush() {
    if (run_.empty()) return;
    const int c = run_chars_.color;
    // Index 0, indices past the table and entries without colour words all mean the default
    // colour; the pointer lives only for the call.
    const bool colored = c > 0 && static_cast<size_t>(c) < colors_.size() && colors_[c].has_value();
    sink_.Run(run_, run_chars_.format, colored ? &*colors_[c] : nullptr);
    run_.clear();
  }

  void EndColor() {
    colors_.push_back(color_set_ ? std::optional<RtfColor>(RtfColor{red_, green_, blue_}) : std::nullopt);
    red_ = green_ = blue_ = 0;
    color_set_ = false;
  }

  std::string_view in_;
  size_t pos_ = 0;
  RtfSink& sink_;
  std::vector<GroupState> stack_;
  size_t overflow_depth_ = 0;
  int pending_fallback_ = 0;

  std::u16string run_;
  CharState run_chars_;
  bool block_started_ = false;
  size_t pending_paragraphs_ = 0;

  std::vector<std::optional<RtfColor>> colors_;  // nullopt: an entry without colour words
  int red_ = 0, green_ = 0, blue_ = 0;
  bool color_set_ = false;
};

// The text QTextDocument::toPlainText gives of the pane's document: paragraphs and line breaks as
// "\n", no-break spaces as plain ones.
class PlainTextSink : public RtfSink {
 public:
  void StartBlock(RtfAlignment) override {}
  void NewBlock() override { text_.push_back(u'\n'); }
  void Run(std::u16string_view text, const RtfCharState&, const RtfColor*) override { Append(text); }
  void Append(std::u16string_view text) {
    for (char16_t c : text) text_.push_back(c == 0x2028 ? u'\n' : c == 0x00A0 ? u' ' : c);
  }
  std::string Utf8() const { return Utf16ToUtf8(text_); }

 private:
  std::u16string text_;
};

}  // namespace

char16_t RtfCp1252(unsigned char b) {
  // Bytes that Cp1252ToCodePoint maps into U+0080..U+009F become U+FFFD.
  const char32_t cp = Cp1252ToCodePoint(b);
  return cp >= 0x80 && cp < 0xA0 ? char16_t{0xFFFD} : static_cast<char16_t>(cp);
}

void ParseRtf(std::string_view rtf, RtfSink& sink) { RtfParser(rtf, sink).Run(); }

bool LooksLikeRtf(std::string_view memo) {
  // Empty or all-white-space memos are not RTF; substr stops at the memo's end, so a short memo
  // just compares unequal.
  const size_t start = memo.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && memo.substr(start, 5) == "{\\rtf";
}

std::string MemoPlainText(std::string_view memo) {
  PlainTextSink sink;
  if (LooksLikeRtf(memo)) {
    ParseRtf(memo, sink);
    return sink.Utf8();
  }
  // Each CR LF pair and each lone CR becomes one "\n", so "a\r\nb\rc" gives the lines a, b and c.
  std::u16string text;
  for (size_t i = 0; i < memo.size(); ++i) {
    if (memo[i] == '\r') {
      if (i + 1 < memo.size() && memo[i + 1] == '\n') ++i;
      text.push_back(u'\n');
    } else {
      text.push_back(RtfCp1252(static_cast<unsigned char>(memo[i])));
    }
  }
  sink.Append(text);
  return sink.Utf8();
}

}  // namespace hv::browser
