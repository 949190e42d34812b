// The credits window (TForm3), created for each showing from a category page.
#pragma once

#include <QDialog>

class QTextEdit;

namespace hv {

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm3(QWidget* parent = nullptr);

  QTextEdit* CreditsText() const { return text_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QTextEdit* text_ = nullptr;
};

}  // namespace hv
