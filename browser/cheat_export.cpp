/*
 * Turns the text of a memo pane into an exported entry: Compose puts its lines plus a six-line
 * footer into a hidden QTextDocument, which SaveTo converts block by block into RTF and PrintTo
 * prints. Save and Print wrap these steps with a file dialog and a print dialog; each dialog is
 * created on first use and kept, together with the printer, for later calls.
 */
#include "browser/cheat_export.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QTextBlock>

#include "browser/rtf_writer.h"

namespace hv::browser {
namespace {

// The 27-character underscore rule that frames the footer's lines.
const QString kRule27 = QString(27, QLatin1Char('_'));

// The lines of a plain text as a rich-text control counts them: a final line break opens no
// further line, and an empty text has none.
QStringList Lines(const QString& text) {
  if (text.isEmpty()) return {};
  QString normal = text;
  // CRLF, lone CR and the Unicode paragraph and line separators all become a newline before
  // splitting; for example "a\r\nb\r\n" gives ["a", "b"], and a lone "\n" gives one empty line.
  normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar(u'\r'), QChar(u'\n'));
  normal.replace(QChar::ParagraphSeparator, QChar(u'\n')).replace(QChar::LineSeparator, QChar(u'\n'));
  QStringList lines = normal.split(QChar(u'\n'));
  if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

QStringList DocumentLines(const QTextDocument& doc) {
  QStringList lines;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) lines << b.text();
  // A document always has at least one block, so a single empty block counts as no lines at all,
  // as in Lines.
  if (lines.size() == 1 && lines.front().isEmpty()) lines.clear();
  return lines;
}

}  // namespace

QStringList ExportFooter(const QString& publisher_address) {
  return {QStringLiteral(" "), kRule27, QStringLiteral(" "), QStringLiteral("Taken from Hintvault"),
          publisher_address, kRule27};
}

CheatExport::CheatExport(QWidget* window, QString publisher_address)
    : QObject(window), window_(window), publisher_address_(std::move(publisher_address)) {
  composer_.setDefaultFont(QFont(QStringLiteral("MS Sans Serif"), 8));
}

CheatExport::~CheatExport() {
  // The dialogs belong to the window; the print dialog must not outlive the printer it points to.
  delete print_dialog_;
  delete save_dialog_;
}

const QTextDocument& CheatExport::Compose(const QString& pane_text) {
  // Replaced, not extended: saving twice in a row gives the same file.
  composer_.setPlainText((Lines(pane_text) + ExportFooter(publisher_address_)).join(QChar(u'\n')));
  return composer_;
}

bool CheatExport::SaveTo(const QString& path, const QString& pane_text, QString& error) {
  const std::string rtf = WriteRtf(DocumentLines(Compose(pane_text)));
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed open,
  // short write or commit leaves any existing file untouched.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(rtf.data(), static_cast<qint64>(rtf.size())) != static_cast<qint64>(rtf.size()) ||
      !file.commit()) {
    error = QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

void CheatExport::Save(const QString& title, const QString& pane_text) {
  if (save_dialog_ == nullptr) {
    save_dialog_ = new QFileDialog(window_);
    save_dialog_->setAcceptMode(QFileDialog::AcceptSave);
    save_dialog_->setNameFilter(QStringLiteral("Textfiles (txt) (*.txt)"));
    save_dialog_->setDefaultSuffix(QStringLiteral("txt"));
  }
  // The reused dialog keeps its folder from the last save; only the offered file name changes.
  save_dialog_->selectFile(title);
  if (save_dialog_->exec() != QDialog::Accepted || save_dialog_->selectedFiles().isEmpty()) return;
  QString error;
  if (!SaveTo(save_dialog_->selectedFiles().front(), pane_text, error)) {
    QMessageBox::critical(window_, QStringLiteral("Error"), error);
  }
}

void CheatExport::PrintTo(QPrinter& printer, const QString& pane_text) {
  printer.setDocName(QString());
  Compose(pane_text).print(&printer);
}

void CheatExport::Print(const QString& pane_text) {
  if (print_dialog_ == nullptr) {
    // Made once and reused, so the chosen printer and its settings carry over to the next print.
    printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    print_dialog_ = new QPrintDialog(printer_.get(), window_);
  }
  if (print_dialog_->exec() != QDialog::Accepted) return;
  PrintTo(*printer_, pane_text);
}

}  // namespace hv::browser

