// The send window: mails the selected entry to a friend as a text-file attachment through the
// desktop's mail client.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <string>

#include "platform/mail.h"

class QLineEdit;
class QStatusBar;

namespace hv::browser {

// The entry the window sends: its title and its memo (rich or plain text, Windows-1252).
struct SendEntry {
  QString title;
  std::string memo;
};

// The six lines appended after the entry's text in the attachment.
QStringList SendFooter(const QString& publisher_address);
// The mail body: five lines joined by line feeds.
QString SendBody(const QString& publisher_address);
// The attachment's path: the title reduced to a plain file name in `folder` (a drive prefix, a
// letter and a colon at the start, dropped; a colon elsewhere kept), its extension (from the last
// dot, when no colon follows it) replaced by ".txt", or ".txt" appended when it has none.
QString AttachmentPath(const QString& folder, const QString& title);
// The attachment's bytes: the memo's text lines and the footer, UTF-8, each line ended by CR LF.
std::string AttachmentBytes(const std::string& memo, const QString& publisher_address);

// Attachments are read by the mail client after the window has closed, so they are deleted when
// the program ends, not at once.
void DeleteAttachmentAtExit(const QString& path);

class Tsend : public QDialog {
  Q_OBJECT

 public:
  // `folder` is where the attachment is written (a private folder of the user's, PrivateFolder);
  // `mail_program` the mail client program.
  Tsend(QWidget* parent, SendEntry entry, QString publisher_address, QString folder,
        std::string mail_program = "xdg-email");

  QLineEdit* AddressEdit() const { return address_; }
  QLineEdit* SubjectEdit() const { return subject_; }
  QString StatusText() const;
  // What " Send " does; public for the window's own tests.
  void SendClicked();

 private:
  SendEntry entry_;
  QString publisher_address_;
  QString folder_;
  std::string mail_program_;
  QLineEdit* title_ = nullptr;
  QLineEdit* address_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QStatusBar* status_ = nullptr;
};

}  // namespace hv::browser
