// The about window of the start window.
#pragma once

#include <QDialog>

#include "platform/settings.h"

namespace hv {

class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(const Settings& settings, QWidget* parent = nullptr);

  // The lines of the about text, in order.
  static QStringList AboutLines(const Settings& settings);

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace hv
