// The main window's status line: three fixed panels (0, 1 and 2 from the left) whose texts the
// category pages write and the other pages clear.
#pragma once

#include <QStatusBar>
#include <array>

class QLabel;

namespace hv::browser {

class StatusLine : public QStatusBar {
  Q_OBJECT

 public:
  static constexpr int kPanelCount = 3;
  static constexpr std::array<int, kPanelCount> kPanelWidths = {100, 140, 300};

  explicit StatusLine(QWidget* parent = nullptr);

  void SetPanel(int panel, const QString& text);
  QString Panel(int panel) const;
  void Clear();

 private:
  std::array<QLabel*, kPanelCount> panels_{};
};

}  // namespace hv::browser
