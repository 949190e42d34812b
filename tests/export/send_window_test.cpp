/*
 * Tests the send-to-a-friend dialog Tsend and its helpers. AttachmentPath builds a file name from
 * a title, and AttachmentBytes builds the UTF-8 attachment with its footer. The fixture writes a
 * shell script that stands in for the mail client: it records the arguments it gets in "args" and
 * copies the attached file to "attached". The dialog tests check those two files, the dialog's
 * status text and its result.
 */
#include "browser/send_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/private_folder.h"
#include "test_support.h"

namespace hv::browser {
namespace {

const QString kAddress = QStringLiteral("www.hintvault.example");

TEST(SendWindow, AttachmentNameStaysAPlainFileInItsFolder) {
  struct Case { const char* title; const char* file; };
  const Case cases[] = {
      {"Doom", "Doom.txt"},
      {"Doom 3.v1", "Doom 3.txt"},
      {"Max Payne 2.0.exe", "Max Payne 2.0.txt"},
      {"a/b/c.d", "c.txt"},
      {"..\\..\\evil", "evil.txt"},
      {"C:evil.exe", "evil.txt"},
      {"c:\\Games\\Doom.exe", "Doom.txt"},
      {"x.y\\z", "z.txt"},
      {"../..", ".txt"},
      // Only a drive prefix, a letter and a colon at the start, is dropped; a colon elsewhere
      // stays, and an extension must follow it.
      {"Vantage Point: Alpine", "Vantage Point: Alpine.txt"},
      {"Vantage Point: Alpine.v2", "Vantage Point: Alpine.txt"},
      {"Doom 2.0: Hell", "Doom 2.0: Hell.txt"},
      {"1:0 Soccer", "1:0 Soccer.txt"},
      {"\xC3\x84:Blitz", "\xC3\x84:Blitz.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttachmentPath(QStringLiteral("/opt/hv"), QString::fromUtf8(c.title)),
              QStringLiteral("/opt/hv/") + QString::fromUtf8(c.file))
        << c.title;
  }
}

TEST(SendWindow, AttachmentHoldsTheTextThenTheFooterWithCrLf) {
  const std::string rule(34, '_');
  // The footer is a line holding one space, a rule of 34 underscores, another space line, the site
  // line, the address and the rule again, each ending in CRLF.
  const std::string footer = " \r\n" + rule + "\r\n \r\nTaken from Hintvault-DataBase 2007\r\n" +
                             "www.hintvault.example\r\n" + rule + "\r\n";
  // Memos are Windows-1252; the attachment is UTF-8.
  EXPECT_EQ(AttachmentBytes("line 1\r\nM\xE4x", kAddress), "line 1\r\nM\xC3\xA4x\r\n" + footer);
  EXPECT_EQ(AttachmentBytes("Caf\xE9", kAddress), "Caf\xC3\xA9\r\n" + footer);
  // An empty memo gives the footer alone, with no blank line in front.
  EXPECT_EQ(AttachmentBytes("", kAddress), footer);
  // An RTF memo is reduced to its plain text, with each \par as CRLF. The first 23 characters are
  // "Bold text", CRLF, "second", CRLF, a space, CRLF and the first underscore of the rule.
  EXPECT_EQ(AttachmentBytes("{\\rtf1\\ansi {\\b Bold} text\\par second\\par}", kAddress).substr(0, 23),
            "Bold text\r\nsecond\r\n \r\n_");
}

class SendWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::App();
    // A stand-in mail client that records its arguments and a copy of the attachment.
    client_ = dir_.filePath("mail-client");
    QFile script(client_);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes each argument followed by a line "--", then walks the arguments and copies
    // the file that follows --attach.
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '%1'\n"
                                "while [ $# -gt 0 ]; do [ \"$1\" = --attach ] && cp \"$2\" '%2'; shift; done\n")
                     .arg(dir_.filePath("args"), dir_.filePath("attached"))
                     .toUtf8());
    script.close();
    // Without the owner execute bit the dialog could not start the script.
    QFile::setPermissions(client_, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
  }

  QByteArray Read(const QString& name) {
    QFile f(dir_.filePath(name));
    // A file the script never wrote reads as empty, so a missing file fails the comparisons
    // instead of crashing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
  QString client_;
};

TEST_F(SendWindowTest, NoAddressShowsNoEmailAndKeepsTheWindowOpen) {
  // The arguments are the parent, the title and memo text, the site address, the folder for
  // attachments and the mail client to run.
  Tsend window(nullptr, {QStringLiteral("Doom"), "text"}, kAddress, dir_.path(), client_.toStdString());
  EXPECT_EQ(window.windowTitle(), QStringLiteral(" Send Cheat to a friend"));
  EXPECT_EQ(window.SubjectEdit()->text(), QStringLiteral("New Cheat from Hintvault"));
  EXPECT_EQ(window.StatusText(), QStringLiteral(" "));
  window.SendClicked();
  EXPECT_EQ(window.StatusText(), QStringLiteral(" No Email!"));
  // With no address the dialog is not accepted and writes no attachment file.
  EXPECT_EQ(window.result(), 0);
  EXPECT_FALSE(QFile::exists(dir_.filePath("Doom.txt")));
}

TEST_F(SendWindowTest, SendHandsTheMessageToTheMailClient) {
  Tsend window(nullptr, {QStringLiteral("Doom.v2"), "IDDQD"}, kAddress, dir_.path(), client_.toStdString());
  window.AddressEdit()->setText(QStringLiteral("friend@example.org"));
  // A cleared subject must produce no --subject argument.
  window.SubjectEdit()->clear();
  window.SendClicked();
  const QString path = dir_.filePath("Doom.txt");
  // The body is a fixed greeting that includes the site address; the attachment is named from the
  // title "Doom.v2" as Doom.txt and follows --attach.
  EXPECT_EQ(Read("args"), QStringLiteral("--body\n--\nHi i found this Cheat\non Hintvault-DataBase 2007\n"
                                         "www.hintvault.example\n   \n   \n--\n--attach\n--\n%1\n--\n"
                                         "mailto:friend@example.org\n--\n").arg(path).toUtf8());
  EXPECT_TRUE(Read("attached").startsWith("IDDQD\r\n \r\n"));
  EXPECT_EQ(window.result(), QDialog::Accepted);
  // After a send that was handed over, the dialog is accepted and the address field is emptied.
  EXPECT_TRUE(window.AddressEdit()->text().isEmpty());
  // The mail client may read the attachment later: it stays until the program ends.
  EXPECT_TRUE(QFile::exists(path));
}

TEST_F(SendWindowTest, AttachmentGoesToThePrivateFolderInUtf8) {
  const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
  // PrivateFolder builds its path under XDG_RUNTIME_DIR, so the temporary folder stands in for it.
  // The old value is restored on the next line so later tests see the real one.
  qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
  std::string error;
  const QString folder = QString::fromStdString(PrivateFolder(error));
  qputenv("XDG_RUNTIME_DIR", previous);
  ASSERT_EQ(folder, dir_.filePath("hintvault/")) << error;
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
  // The folder must be open to its owner only: mode 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Tsend window(nullptr, {QStringLiteral("Vantage Point: Alpine"), "Caf\xE9"}, kAddress, folder,
               client_.toStdString());
  window.AddressEdit()->setText(QStringLiteral("friend@example.org"));
  window.SendClicked();
  // The colon in the title is kept in the file name.
  const QString path = folder + QStringLiteral("Vantage Point: Alpine.txt");
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_TRUE(Read("args").contains(("--attach\n--\n" + path + "\n").toUtf8()));
  // The Windows-1252 memo byte arrives in the copied attachment as UTF-8.
  EXPECT_TRUE(Read("attached").startsWith("Caf\xC3\xA9\r\n \r\n"));
}

TEST_F(SendWindowTest, NoMailClientShowsTheErrorBox) {
  Tsend window(nullptr, {QStringLiteral("Doom"), "IDDQD"}, kAddress, dir_.path(), "/nonexistent/mail");
  window.AddressEdit()->setText(QStringLiteral("friend@example.org"));
  QString shown;
  // SendClicked blocks in the error box's event loop. This zero-delay timer fires inside that
  // loop, records the box's title and text, and accepts it so SendClicked can return.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->windowTitle() + "|" + box->text();
      box->accept();
    }
  });
  window.SendClicked();
  EXPECT_EQ(shown, QStringLiteral("Error|Error while trying to send email"));
  // The dialog is accepted even though sending failed, and no Doom.txt remains in the folder.
  EXPECT_EQ(window.result(), QDialog::Accepted);
  EXPECT_FALSE(QFile::exists(dir_.filePath("Doom.txt")));
}

}  // namespace
}  // namespace hv::browser
