// "The input focus enters the page": calls back when the focus moves from outside a widget to
// the widget or one of its children, as the pages of the main window need it.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

namespace hv::browser {

class FocusEntry : public QObject {
  Q_OBJECT

 public:
  // Lives as long as `page`.
  static void Watch(QWidget* page, std::function<void()> entered);

 private:
  FocusEntry(QWidget* page, std::function<void()> entered);
  void OnFocusChanged(QWidget* old_focus, QWidget* new_focus);
  bool Contains(const QWidget* w) const;

  QPointer<QWidget> page_;
  std::function<void()> entered_;
  bool inside_ = false;  // the focus of the page's window was last inside the page
};

}  // namespace hv::browser
