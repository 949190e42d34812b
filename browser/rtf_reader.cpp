/*
 * Turns a memo into a QTextDocument. RTF goes through ParseRtf into DocumentSink, which appends
 * every block and run with one QTextCursor. Plain text is decoded from Windows-1252 and set as the
 * document's plain text. Both paths decode bytes with RtfCp1252, so the pane shows the same
 * characters either way.
 */
#include "browser/rtf_reader.h"

#include <QColor>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "browser/rtf_parser.h"

namespace hv::browser {
namespace {

// Builds the text pane's document from what the parser reads.
class DocumentSink : public RtfSink {
 public:
  explicit DocumentSink(QTextDocument& doc) : cursor_(&doc) {}

  void StartBlock(RtfAlignment alignment) override {
    // Starts from the current block's format, so only the alignment changes.
    QTextBlockFormat format = cursor_.blockFormat();
    format.setAlignment(Alignment(alignment));
    cursor_.setBlockFormat(format);
  }
  void NewBlock() override { cursor_.insertBlock(); }
  void Run(std::u16string_view text, const RtfCharState& chars, const RtfColor* color) override {
    // A fresh format per run: properties not set here keep the document's defaults.
    QTextCharFormat f;
    if (chars.bold) f.setFontWeight(QFont::Bold);
    if (chars.italic) f.setFontItalic(true);
    if (chars.underline) f.setFontUnderline(true);
    if (chars.strike) f.setFontStrikeOut(true);
    // Half-points to points: \fs24 gives 12.
    if (chars.half_points > 0) f.setFontPointSize(chars.half_points / 2.0);
    if (color != nullptr) f.setForeground(QColor(color->red, color->green, color->blue));
    cursor_.insertText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())), f);
  }
  QTextCursor& Cursor() { return cursor_; }

 private:
  static Qt::Alignment Alignment(RtfAlignment a) {
    switch (a) {
      case RtfAlignment::kCenter: return Qt::AlignHCenter;
      case RtfAlignment::kRight: return Qt::AlignRight;
      case RtfAlignment::kJustify: return Qt::AlignJustify;
      case RtfAlignment::kLeft: break;
    }
    return Qt::AlignLeft;
  }

  QTextCursor cursor_;
};

}  // namespace

QString DecodeWindows1252(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes) out.append(QChar(RtfCp1252(static_cast<unsigned char>(c))));
  return out;
}

void ReadRtf(std::string_view rtf, QTextDocument& doc) {
  doc.clear();
  DocumentSink sink(doc);
  // One edit block groups all insertions into a single undo step.
  sink.Cursor().beginEditBlock();
  ParseRtf(rtf, sink);
  sink.Cursor().endEditBlock();
}

void LoadMemo(std::string_view memo, QTextDocument& doc) {
  if (LooksLikeRtf(memo)) {
    ReadRtf(memo, doc);
    return;
  }
  QString text = DecodeWindows1252(memo);
  // CR LF is replaced before lone CR, so a CR LF pair becomes one line feed, not two.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  doc.setPlainText(text);
}

}  // namespace hv::browser
