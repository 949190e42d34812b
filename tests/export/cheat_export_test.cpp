/*
 * Tests CheatExport, which turns a cheat entry into a document made of the text followed by a
 * footer with the site address. The document can be saved as RTF or printed. Results are checked
 * with the external unrtf and pdftotext tools through test::Capture, so those tools must be
 * installed.
 */
#include "browser/cheat_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "test_support.h"

namespace hv::browser {
namespace {

const QString kAddress = QStringLiteral("www.hintvault.example");

// The path is wrapped in single quotes so spaces in the temporary file names stay inside one
// argument.
std::string UnrtfText(const QString& path) {
  return test::Capture("unrtf --text --nopict '" + path.toStdString() + "' 2>/dev/null");
}

class CheatExportTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the QApplication exists before window_; a QWidget
  // cannot be built without one.
  QApplication& app_ = test::App();
  QWidget window_;
  // export_ is declared after window_ because it takes the window's address when built.
  CheatExport export_{&window_, kAddress};
  QTemporaryDir dir_;
};

TEST_F(CheatExportTest, SavedFileIsRtfWithTheTextThenTheFooter) {
  const QString path = dir_.filePath("Half Life.txt");
  QString error;
  // The name ends in .txt, yet the check below expects RTF bytes: the extension does not pick the
  // format.
  ASSERT_TRUE(export_.SaveTo(path, QStringLiteral("god mode: type GOD\nammo: type AMMO"), error));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray first = f.readAll();
  EXPECT_TRUE(first.startsWith("{\\rtf1"));
  const std::string text = UnrtfText(path);
  const size_t body = text.find("god mode: type GOD");
  const size_t taken = text.find("Taken from Hintvault");
  ASSERT_NE(body, std::string::npos) << text;
  ASSERT_NE(taken, std::string::npos) << text;
  // Both lines of the body must come before the footer's text.
  EXPECT_LT(text.find("ammo: type AMMO"), taken);
  // The footer holds a rule of 27 underscores.
  EXPECT_NE(text.find(std::string(27, '_')), std::string::npos);
  EXPECT_NE(text.find("www.hintvault.example"), std::string::npos);

  // Saving again replaces the composer's text instead of extending it.
  ASSERT_TRUE(export_.SaveTo(path, QStringLiteral("god mode: type GOD\nammo: type AMMO"), error));
  f.close();
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The second file must be byte for byte the same as the first.
  EXPECT_EQ(f.readAll(), first);
}

TEST_F(CheatExportTest, AnEmptyEntryGivesTheFooterAlone) {
  const QTextDocument& doc = export_.Compose(QString());
  // An empty entry adds no blank line before the footer: the plain text is exactly the footer
  // lines joined by newlines.
  EXPECT_EQ(doc.toPlainText(), ExportFooter(kAddress).join(QChar(u'\n')));
  // The empty entry gives six blocks in all, so none comes from the entry.
  EXPECT_EQ(doc.blockCount(), 6);
}

TEST_F(CheatExportTest, AFileThatCannotBeWrittenIsAnError) {
  QString error;
  EXPECT_FALSE(export_.SaveTo(dir_.filePath("no/such/folder/x.txt"), QStringLiteral("x"), error));
  // A missing folder fails the save, and the error text begins with "Cannot create file".
  EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot create file"))) << error.toStdString();
  // A folder in the way of the file name: the folder stays as it was.
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("taken.txt")));
  EXPECT_FALSE(export_.SaveTo(dir_.filePath("taken.txt"), QStringLiteral("x"), error));
  EXPECT_TRUE(QFileInfo(dir_.filePath("taken.txt")).isDir());
}

TEST_F(CheatExportTest, PrintingToPdfHoldsTheEntryAndTheFooter) {
  const QString pdf = dir_.filePath("entry.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  // The printer writes a PDF file, and pdftotext below reads its text back.
  export_.PrintTo(printer, QStringLiteral("Level 3: the key is under the bridge"));
  const std::string text = test::Capture("pdftotext '" + pdf.toStdString() + "' - 2>/dev/null");
  EXPECT_NE(text.find("Level 3: the key is under the bridge"), std::string::npos) << text;
  EXPECT_NE(text.find("Taken from Hintvault"), std::string::npos) << text;
  EXPECT_NE(text.find("www.hintvault.example"), std::string::npos) << text;
}

}  // namespace
}  // namespace hv::browser
