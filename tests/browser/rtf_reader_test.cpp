/*
 * Tests the RTF reader and memo loading. ReadRtf fills a QTextDocument, and the tests check its
 * plain text and the character and block formats found by searching the text. The cases cover
 * control words, Unicode escapes with skipped fallbacks, format scoping by groups, damaged and
 * randomly mutated input, Windows-1252 plain memos, RTF detection by signature, and agreement
 * between MemoPlainText and the document.
 */
#include "browser/rtf_reader.h"

#include <QColor>
#include <QFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hv::browser {
namespace {

// Reads the named file from the HV_BROWSER_FIXTURES directory in full. If the file cannot be
// opened, a non-fatal failure is recorded and the test goes on with whatever readAll returns.
std::string Fixture(const char* name) {
  QFile f(QStringLiteral(HV_BROWSER_FIXTURES "/") + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll().toStdString();
}

// Reads into a fresh document and returns only its plain text, so all formatting is dropped.
QString Read(std::string_view rtf) {
  QTextDocument doc;
  ReadRtf(rtf, doc);
  return doc.toPlainText();
}

// The character format of the last character of the first occurrence of text.
QTextCharFormat FormatOf(const QTextDocument& doc, const QString& text) {
  const QTextCursor found = doc.find(text);
  // A null cursor means the text was not found. The failure is recorded, but a format is still
  // returned.
  EXPECT_FALSE(found.isNull()) << text.toStdString();
  return found.charFormat();
}

// The fixture's four paragraphs become blocks 0 to 3. Each format is checked on the word that
// carries it, and a neighbouring word checks that the format ends there.
TEST(RtfReader, ReadsLibreOfficeFormatting) {
  QTextDocument doc;
  ReadRtf(Fixture("libreoffice_formatting.rtf"), doc);
  EXPECT_EQ(doc.toPlainText(),
            QString::fromUtf8("Plain line with bold, italic and underlined words.\n"
                              "Big text and red text.\n"
                              "Caf\u00e9 \u00fcber na\u00efve \u20ac5 \u201cquoted\u201d \u2013 done\n"
                              "Centred line"));
  EXPECT_EQ(FormatOf(doc, "bold").fontWeight(), QFont::Bold);
  EXPECT_NE(FormatOf(doc, "Plain").fontWeight(), QFont::Bold);
  EXPECT_TRUE(FormatOf(doc, "italic").fontItalic());
  EXPECT_FALSE(FormatOf(doc, " and ").fontItalic());
  EXPECT_TRUE(FormatOf(doc, "underlined").fontUnderline());
  // The expected size of 16 points checks that the size control word is read as half-points.
  EXPECT_DOUBLE_EQ(FormatOf(doc, "Big text").fontPointSize(), 16.0);
  EXPECT_EQ(FormatOf(doc, "red text").foreground().color(), QColor(255, 0, 0));
  // Alignment is masked to the horizontal bits, since it may also hold vertical flags.
  EXPECT_EQ(doc.findBlockByNumber(3).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
            Qt::AlignHCenter);
  EXPECT_EQ(doc.findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
            Qt::AlignLeft);
}

TEST(RtfReader, ReadsLibreOfficeUnicodeWithFallbacksSkipped) {
  EXPECT_EQ(Read(Fixture("libreoffice_unicode.rtf")),
            QString::fromUtf8("Greek: \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1\n"
                              "Cyrillic: \u041f\u0440\u0438\u0432\u0435\u0442\n"
                              "Japanese: \u65e5\u672c\u8a9e\n"
                              "Emoji: \U0001F600 end"));
}

TEST(RtfReader, ControlWordsAndSymbols) {
  struct Case {
    const char* rtf;
    const char* text;  // UTF-8
  };
  const Case cases[] = {
      {R"({\rtf1\ansi \'80 \'e9\'E9 \'9c})", "\u20ac \u00e9\u00e9 \u0153"},
      {R"({\rtf1 a\u8364?b})", "a\u20acb"},
      {R"({\rtf1\uc2 a\u8364xyb\u-3913\'b7\'b7c})", "a\u20acb\uf0b7c"},  // \'hh counts once
      {R"({\rtf1\uc0 \u233 x})", "\u00e9x"},
      {R"({\rtf1 {\uc3 \u233 } after})", "\u00e9 after"},  // a group end stops the skip
      {R"({\rtf1 one\line two\tab three\par four})", "one\ntwo\tthree\nfour"},
      {R"({\rtf1 a\~b\_c\-d})", "a b\u2011cd"},  // plain text shows the no-break space as a blank
      {R"({\rtf1 \{x\} \\})", "{x} \\"},
      {R"({\rtf1{\fonttbl{\f0 Arial;}}{\stylesheet{Normal;}}{\info{\title T}}text})", "text"},
      {R"({\rtf1 a{\*\unknowndest hidden {nested}}b\unknownword c})", "abc"},
      {R"({\rtf1{\field{\*\fldinst HYPERLINK "x"}{\fldrslt shown}}})", "shown"},
      {R"({\rtf1 a{\pict\pngblip 89504e47}b})", "ab"},
      {"{\\rtf1 a\\bin3 {}}\\b c}", "ac"},
      {"{\\rtf1 line\r\nbreak\\\nnext}", "linebreak\nnext"},
      {R"({\rtf1 \ldblquote q\rdblquote\emdash\bullet})", "\u201cq\u201d\u2014\u2022"},
      {R"({\rtf1 A\par\par B\par})", "A\n\nB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.rtf), QString::fromUtf8(c.text)) << c.rtf;
  }
}

// \i and \cf1 end with their group while the outer \b still holds. \b0 clears bold, \fs40 means 40
// half-points, which is 20.0 points, and \plain drops every character property. The colour table's
// entry 0 is the empty default before the first ';', so \cf1 is green.
TEST(RtfReader, GroupsScopeCharacterFormatAndPlainResetsIt) {
  QTextDocument doc;
  ReadRtf(R"({\rtf1{\colortbl;\red0\green128\blue0;}\b bold{\i\cf1 both}\b0 x\fs40 big\plain y})", doc);
  EXPECT_EQ(doc.toPlainText(), "boldbothxbigy");
  EXPECT_EQ(FormatOf(doc, "both").fontWeight(), QFont::Bold);
  EXPECT_TRUE(FormatOf(doc, "both").fontItalic());
  EXPECT_EQ(FormatOf(doc, "both").foreground().color(), QColor(0, 128, 0));
  EXPECT_NE(FormatOf(doc, "x").fontWeight(), QFont::Bold);
  EXPECT_FALSE(FormatOf(doc, "x").fontItalic());
  EXPECT_DOUBLE_EQ(FormatOf(doc, "big").fontPointSize(), 20.0);
  EXPECT_FALSE(FormatOf(doc, "y").hasProperty(QTextFormat::FontPointSize));
}

TEST(RtfReader, DamagedInputShowsWhatCouldBeRead) {
  struct Case {
    std::string rtf;
    const char* text;
  };
  const Case cases[] = {
      {R"({\rtf1 unclosed {\b group)", "unclosed group"},
      {R"({\rtf1 cut escape\')", "cut escape"},
      {R"({\rtf1 bad\'zz hex})", "badzz hex"},
      {R"({\rtf1 x\fs99999999999999999999 y\cf-5 z\u99999999999 ?w})", "xyz\ufffdw"},
      {R"({\rtf1 a\bin999999999999 never shown})", "a"},
      {R"({\rtf1 a\bin-4 b})", "ab"},
      {R"({\rtf1 a{\colortbl;\red999;}\cf1 b})", "ab"},
      {R"({\rtf1 a}} after the end)", "a"},
      {"}}}{\\rtf1 x}", ""},
      {"{\\rtf1 a\\", "a"},
      {"{\\rtf1 a\\u", "a"},
      {std::string("{\\rtf1 nul\0byte}", 16), "nulbyte"},
      {"{\\rtf1 " + std::string(200000, '{') + "deep" + std::string(200000, '}') + " end}", "deep end"},
      {"{\\rtf1 \\" + std::string(100000, 'a') + " word}", "word"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(c.rtf), QString::fromUtf8(c.text)) << c.rtf.substr(0, 60);
  }
}

// 300 rounds of 1 to 20 edits each: replace one byte with a character from kInteresting, erase 1
// to 16 bytes, or cut the string after position at. The fixed seed makes the runs repeatable. The
// test passes as long as ReadRtf returns.
TEST(RtfReader, MutatedDocumentsNeverFail) {
  const std::string base = Fixture("libreoffice_formatting.rtf") + Fixture("libreoffice_unicode.rtf");
  std::mt19937 rng(20081101);
  const char kInteresting[] = "{}\\'u*0123456789-; \r\nabz";
  for (int round = 0; round < 300; ++round) {
    std::string s = base;
    const int edits = 1 + static_cast<int>(rng() % 20);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        // sizeof minus one leaves out the string's terminating NUL.
        case 0: s[at] = kInteresting[rng() % (sizeof(kInteresting) - 1)]; break;
        case 1: s.erase(at, 1 + rng() % 16); break;
        default: s.resize(at + 1); break;
      }
      // Restoring "{" keeps s non-empty, so rng() % s.size() never divides by zero.
      if (s.empty()) s = "{";
    }
    QTextDocument doc;
    ReadRtf(s, doc);  // must return; the content is whatever survived
  }
}

TEST(Memo, PlainTextIsWindows1252WithAnyLineEnding) {
  QTextDocument doc;
  // Without the RTF signature the bytes are read as Windows-1252: 0xE9 is é, 0x80 is €, and 0x93
  // and 0x94 are curly quotes. CRLF, a lone CR and a lone LF each make one line break.
  LoadMemo("Caf\xe9 \x80 \x93q\x94\r\nline2\rline3\nline4", doc);
  EXPECT_EQ(doc.toPlainText(),
            QString::fromUtf8("Caf\u00e9 \u20ac \u201cq\u201d\nline2\nline3\nline4"));
  // These five byte values have no character in Windows-1252, and each becomes U+FFFD.
  EXPECT_EQ(DecodeWindows1252("\x81\x8d\x8f\x90\x9d"), QString(5, QChar(0xFFFD)));
}

// Only leading spaces, CRs and LFs may come before "{\rtf". The four bytes "{\rt", the signature
// later in the text and the empty string do not count as RTF. "{rtf plain}" is loaded as plain
// text, and it replaces the document's earlier content.
TEST(Memo, RtfIsRecognisedOnlyByItsSignature) {
  EXPECT_TRUE(LooksLikeRtf("  \r\n{\\rtf1 x}"));
  EXPECT_FALSE(LooksLikeRtf("{\\rt"));
  EXPECT_FALSE(LooksLikeRtf("Press {\\rtf at the start"));
  EXPECT_FALSE(LooksLikeRtf(""));
  QTextDocument doc;
  LoadMemo("{\\rtf1 \\b Rich\\b0  text}", doc);
  EXPECT_EQ(doc.toPlainText(), "Rich text");
  LoadMemo("{rtf plain}", doc);
  EXPECT_EQ(doc.toPlainText(), "{rtf plain}");
}

// MemoPlainText builds the plain text without a QTextDocument. For each memo, including the empty
// and the damaged ones, it must equal what LoadMemo puts in the document.
TEST(Memo, PlainTextWithoutTheToolkitIsWhatThePaneShows) {
  for (const char* memo : {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\qc Title\\par\\pard \\b Bold\\b0 \\~x\\line y\\par}",
                           "{\\rtf1 \\u937?\\u20013? und \\'e9\\tab z\\par\\par last}",
                           "{\\rtf1 {\\*\\skip me} kept {\\pict 0102} \\emdash}", "Caf\xe9\r\nzwei\rdrei\xa0vier",
                           "", "{\\rtf1 unbalanced {\\b group"}) {
    QTextDocument doc;
    LoadMemo(memo, doc);
    EXPECT_EQ(MemoPlainText(memo), doc.toPlainText().toStdString()) << memo;
  }
}

}  // namespace
}  // namespace hv::browser
