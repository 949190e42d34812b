// The program's flat buttons: no frame until the mouse is over them, a hint as tool tip, a fixed
// size. text() is the caption exactly as given, blanks included; when a caption padded with
// blanks is wider than the button, the padding is left out of the drawing only.
#pragma once

#include <QPushButton>

namespace hv {

class FlatButton : public QPushButton {
  Q_OBJECT

 public:
  FlatButton(const QString& caption, QSize size, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace hv
