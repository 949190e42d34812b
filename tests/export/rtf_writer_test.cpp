/*
 * Checks WriteRtf, which turns a list of lines into one RTF document using the Windows-1252 code
 * page. The first test checks escaping and the header. The second gives the output to the external
 * unrtf reader to confirm a real parser recovers the text.
 */
#include "browser/rtf_writer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "test_support.h"

namespace hv::browser {
namespace {

TEST(RtfWriter, EscapesWhatRtfReservesAndWhatWindows1252Lacks) {
  // Braces and backslash are RTF control characters, and Ω has no Windows-1252 byte.
  const std::string rtf = WriteRtf({QStringLiteral("a{b}c\\d"), QString::fromUtf8("Mäx €5 Ω")});
  // Each reserved character gets a backslash before it, and each line ends with \par.
  EXPECT_NE(rtf.find("a\\{b\\}c\\\\d\\par"), std::string::npos);
  EXPECT_NE(rtf.find("M\\'e4x \\'805 \\u937?\\par"), std::string::npos);
  // rfind starting at position 0 can only match at 0, so this checks that the document starts with
  // this header.
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\ansicpg1252", 0), 0u);
  EXPECT_NE(rtf.find("MS Sans Serif"), std::string::npos);
  // \fs counts in half-points, so 16 sets an 8-point font.
  EXPECT_NE(rtf.find("\\fs16"), std::string::npos);
}

TEST(RtfWriter, ARealReaderSeesTheLines) {
  QTemporaryDir dir;
  const QString path = dir.filePath("entry.rtf");
  const std::string rtf =
      WriteRtf({QStringLiteral("First line"), QStringLiteral("{braces} and \\ back"),
                QString::fromUtf8("Caf\u00e9 au lait")});
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The bytes go to the file as they are, with no text-mode conversion.
  f.write(rtf.data(), static_cast<qint64>(rtf.size()));
  f.close();
  const std::string text = test::Capture("unrtf --text --nopict '" + path.toStdString() + "' 2>/dev/null");
  EXPECT_NE(text.find("First line"), std::string::npos) << text;
  // The escapes must disappear on reading, leaving the literal braces and backslash.
  EXPECT_NE(text.find("{braces} and \\ back"), std::string::npos) << text;
  // unrtf writes the text in the document's own code page.
  EXPECT_NE(text.find("Caf\xE9 au lait"), std::string::npos) << text;
}

}  // namespace
}  // namespace hv::browser
