#include "browser/focus_entry.h"

#include <QApplication>
#include <QWidget>

namespace hv::browser {

FocusEntry::FocusEntry(QWidget* page, std::function<void()> entered)
    : QObject(page), page_(page), entered_(std::move(entered)) {
  connect(qApp, &QApplication::focusChanged, this, &FocusEntry::OnFocusChanged);
}

void FocusEntry::Watch(QWidget* page, std::function<void()> entered) {
  new FocusEntry(page, std::move(entered));  // owned by page
}

bool FocusEntry::Contains(const QWidget* w) const {
  return w != nullptr && page_ != nullptr && (w == page_ || page_->isAncestorOf(w));
}

void FocusEntry::OnFocusChanged(QWidget*, QWidget* new_focus) {
  // Only moves within the page's own window count: leaving for a dialog or another program and
  // coming back is not an entry.
  if (new_focus == nullptr || page_ == nullptr || new_focus->window() != page_->window()) return;
  const bool inside = Contains(new_focus);
  const bool entered = inside && !inside_;
  inside_ = inside;
  if (entered && entered_) entered_();
}

}  // namespace hv::browser
