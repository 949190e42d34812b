// Saving and printing the selected entry of a category page. One export object serves the three
// pages, so they share one save dialog and one print dialog, as the user expects the last folder
// and printer to be remembered between pages.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <memory>

class QFileDialog;
class QPrintDialog;
class QPrinter;
class QWidget;

namespace hv::browser {

// The six lines appended after the entry's text in saved and printed entries.
QStringList ExportFooter(const QString& publisher_address);

class CheatExport : public QObject {
  Q_OBJECT

 public:
  CheatExport(QWidget* window, QString publisher_address);
  ~CheatExport() override;

  // Offers `title` as the file name, then writes the composed entry as an RTF document to the
  // chosen file (whatever its extension). Cancel does nothing; a write failure shows an error
  // and leaves any existing file as it was.
  void Save(const QString& title, const QString& pane_text);
  // Asks for a printer, then prints the composed entry with an empty document title.
  void Print(const QString& pane_text);

  // The steps behind the dialogs.
  const QTextDocument& Compose(const QString& pane_text);
  // Returns false with `error` set when the file cannot be written; the old file then stays.
  bool SaveTo(const QString& path, const QString& pane_text, QString& error);
  void PrintTo(QPrinter& printer, const QString& pane_text);

 private:
  QWidget* window_;
  QString publisher_address_;
  QTextDocument composer_;  // never shown; holds the entry as plain text plus the footer
  QFileDialog* save_dialog_ = nullptr;
  std::unique_ptr<QPrinter> printer_;
  QPrintDialog* print_dialog_ = nullptr;
};

}  // namespace hv::browser
