/*
 * Builds and sends the mail that passes one entry on. Tsend shows the title, an address and a
 * subject. SendClicked writes the memo's text plus a footer to a file in the given folder, then
 * hands address, subject, body and file to SendByMail. The window closes after any send attempt.
 * The file is removed at once when no mail client exists; otherwise it is recorded in
 * PendingAttachments, whose static instance deletes it when the program ends.
 */
#include "browser/send_window.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSaveFile>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <mutex>
#include <vector>

#include "browser/rtf_reader.h"

namespace hv::browser {
namespace {

// A rule of 34 underscores, placed before and after the footer's text lines.
const QString kRule34 = QString(34, QLatin1Char('_'));

// The parent owns the button; auto-raise draws it flat until hovered.
QToolButton* FlatButton(const QString& caption, const QString& hint, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setText(caption);
  b->setToolTip(hint);
  b->setAutoRaise(true);
  return b;
}

// Files still to be deleted when the program ends.
class PendingAttachments {
 public:
  // Runs at static destruction when the program ends; failed removals are ignored.
  ~PendingAttachments() {
    for (const QString& path : paths_) QFile::remove(path);
  }
  void Add(const QString& path) {
    std::lock_guard lock(mu_);
    // The mutex guards the list, and adding a path twice keeps one entry.
    if (!paths_.contains(path)) paths_ << path;
  }

 private:
  std::mutex mu_;
  QStringList paths_;
};

PendingAttachments& Pending() {
  // A function-local static: built on first use, destroyed at exit.
  static PendingAttachments pending;
  return pending;
}

}  // namespace

QStringList SendFooter(const QString& publisher_address) {
  return {QStringLiteral(" "), kRule34, QStringLiteral(" "),
          QStringLiteral("Taken from Hintvault-DataBase 2007"), publisher_address, kRule34};
}

QString SendBody(const QString& publisher_address) {
  return QStringList{QStringLiteral("Hi i found this Cheat"),
                     QStringLiteral("on Hintvault-DataBase 2007"), publisher_address,
                     QStringLiteral("   "), QStringLiteral("   ")}
      .join(QChar(u'\n'));
}

QString AttachmentPath(const QString& folder, const QString& title) {
  // Only the last component of the title may name the file: separators, a drive prefix and ".."
  // never lead out of the folder. A colon anywhere else is an ordinary character here
  // ("Vantage Point: Alpine"), but an extension still has to follow it.
  QString name = title;
  // Only an ASCII letter followed by a colon counts as a drive prefix, so a non-ASCII letter
  // before a colon stays part of the name.
  const bool drive_prefix =
      name.size() >= 2 && name[1] == QChar(u':') && name[0].unicode() < 0x80 && name[0].isLetter();
  if (drive_prefix) name.remove(0, 2);
  const qsizetype cut = std::max(name.lastIndexOf(QChar(u'/')), name.lastIndexOf(QChar(u'\\')));
  // Example: "C:games/Map.v2" loses "C:", is cut to "Map.v2" after the last separator, and becomes
  // "Map.txt".
  if (cut >= 0) name = name.mid(cut + 1);
  // These names would point at the folder or its parent; once emptied, they give the file ".txt".
  if (name == QStringLiteral("..") || name == QStringLiteral(".")) name.clear();
  const qsizetype dot = name.lastIndexOf(QChar(u'.'));
  // The extension is removed only when no colon follows its dot, so "Part. 2: End" keeps its dot
  // and becomes "Part. 2: End.txt".
  if (dot >= 0 && dot > name.lastIndexOf(QChar(u':'))) name.truncate(dot);
  return QDir(folder).filePath(name + QStringLiteral(".txt"));
}

std::string AttachmentBytes(const std::string& memo, const QString& publisher_address) {
  QTextDocument composer;
  LoadMemo(memo, composer);
  QStringList lines;
  // An empty document still has one empty block; skipping it keeps an empty line out of the
  // attachment.
  if (!composer.isEmpty()) {
    for (QTextBlock b = composer.begin(); b.isValid(); b = b.next()) lines << b.text();
  }
  lines += SendFooter(publisher_address);
  std::string bytes;
  // QString::toStdString gives UTF-8, and every line, footer included, ends with CR LF.
  for (const QString& line : lines) bytes += line.toStdString() + "\r\n";
  return bytes;
}

void DeleteAttachmentAtExit(const QString& path) { Pending().Add(path); }

Tsend::Tsend(QWidget* parent, SendEntry entry, QString publisher_address, QString folder,
             std::string mail_program)
    : QDialog(parent),
      entry_(std::move(entry)),
      publisher_address_(std::move(publisher_address)),
      folder_(std::move(folder)),
      mail_program_(std::move(mail_program)) {
  setWindowTitle(QStringLiteral(" Send Cheat to a friend"));
  setFixedSize(376, 253);

  auto* entry_box = new QGroupBox(QStringLiteral(" Send Cheat "), this);
  entry_box->setGeometry(8, 4, 360, 52);
  title_ = new QLineEdit(entry_box);
  title_->setGeometry(10, 20, 340, 21);
  title_->setReadOnly(true);

  auto* address_box = new QGroupBox(this);
  address_box->setGeometry(8, 60, 360, 80);
  auto* email_label = new QLabel(QStringLiteral("Email:"), address_box);
  email_label->setGeometry(10, 16, 60, 21);
  address_ = new QLineEdit(address_box);
  address_->setGeometry(74, 16, 276, 21);
  email_label->setBuddy(address_);
  auto* subject_label = new QLabel(QStringLiteral("Subject:"), address_box);
  subject_label->setGeometry(10, 46, 60, 21);
  subject_ = new QLineEdit(QStringLiteral("New Cheat from Hintvault"), address_box);
  subject_->setGeometry(74, 46, 276, 21);
  subject_label->setBuddy(subject_);

  auto* options_box = new QGroupBox(QStringLiteral(" Options "), this);
  options_box->setGeometry(8, 144, 360, 100);
  auto* send = FlatButton(QStringLiteral(" Send "), QStringLiteral("Send to a friend"), options_box);
  send->setGeometry(10, 24, 160, 21);
  auto* close = FlatButton(QStringLiteral("Close"), QStringLiteral(" Close"), options_box);
  close->setGeometry(190, 24, 160, 21);
  status_ = new QStatusBar(options_box);
  status_->setSizeGripEnabled(false);
  status_->setGeometry(10, 62, 340, 22);
  connect(send, &QToolButton::clicked, this, &Tsend::SendClicked);
  connect(close, &QToolButton::clicked, this, &QDialog::reject);

  title_->setText(entry_.title);
  status_->showMessage(QStringLiteral(" "));
  address_->setFocus();
}

QString Tsend::StatusText() const { return status_->currentMessage(); }

void Tsend::SendClicked() {
  // Without an address nothing is written or sent, and the window stays open.
  if (address_->text().isEmpty()) {
    status_->showMessage(QStringLiteral(" No Email!"));
    return;
  }
  status_->showMessage(QStringLiteral(" "));
  const QString path = AttachmentPath(folder_, title_->text());
  const std::string bytes = AttachmentBytes(entry_.memo, publisher_address_);
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and only commit puts it at path, so a failed write leaves
  // no partial attachment.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
      !file.commit()) {
    // Nothing is sent and the window stays open.
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
    return;
  }
  const MailRequest request = {{"to", address_->text().toStdString()},
                               {"subject", subject_->text().toStdString()},
                               {"body", SendBody(publisher_address_).toStdString()},
                               {"attachment0", path.toStdString()}};
  const MailResult result = SendByMail(request, mail_program_);
  address_->clear();
  if (result == MailResult::kNoMailClient) {
    QFile::remove(path);  // no mail client will read it
    // The message goes to the parent window when there is one, since this window closes right
    // after.
    QMessageBox::critical(parentWidget() ? parentWidget() : this, QStringLiteral("Error"),
                          QStringLiteral("Error while trying to send email"));
  } else {
    // Any other result keeps the file until the program ends; the window closes in both cases.
    DeleteAttachmentAtExit(path);
  }
  accept();
}

}  // namespace hv::browser
