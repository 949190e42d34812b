#include "browser/memo_pane.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QMenu>
#include <exception>

#include "browser/rtf_reader.h"
#include "dataset/dataset.h"

namespace hv::browser {

class MemoPane::Link : public TDataLink {
 public:
  explicit Link(MemoPane& pane) : pane_(pane) {}
  void ActiveChanged() override { pane_.Refresh(); }
  void DataSetChanged() override { pane_.Refresh(); }
  void DataSetScrolled(int) override { pane_.Refresh(); }
  void RecordChanged(TField*) override { pane_.Refresh(); }

 private:
  MemoPane& pane_;
};

QFont PaneFont() {
  QFont font;
  // Liberation Mono has Courier New's metrics, so entries laid out in columns stay aligned.
  font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                    QStringLiteral("DejaVu Sans Mono")});
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPointSize(8);
  return font;
}

MemoPane::MemoPane(TDataSet& table, std::string field, QWidget* parent)
    : QTextEdit(parent), table_(table), field_(std::move(field)), link_(std::make_unique<Link>(*this)) {
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setFont(PaneFont());
  document()->setDefaultFont(PaneFont());
  setUndoRedoEnabled(false);
  setTabChangesFocus(true);  // the pane is read-only: Tab moves on instead of doing nothing
  table_.AddDataLink(link_.get());
  Refresh();
}

MemoPane::~MemoPane() {
  if (link_->DataSet() != nullptr) table_.RemoveDataLink(link_.get());
}

void MemoPane::Refresh() {
  std::string memo;
  try {
    if (table_.Active() && !table_.IsEmpty()) {
      if (const TField* f = table_.FindField(field_)) memo = f->AsString();
    }
  } catch (const std::exception& e) {
    // A damaged memo shows the engine's message instead of the text; the table stays usable.
    memo = std::string("[") + e.what() + "]";
  }
  // Scrolling through the grid often lands on the same record again (key down and up, a locate
  // that does not move): keep the pane, its selection and its scroll position then.
  if (loaded_ && memo == memo_) return;
  memo_ = std::move(memo);
  loaded_ = true;
  LoadMemo(memo_, *document());
  document()->setDefaultFont(PaneFont());
  moveCursor(QTextCursor::Start);
}

void MemoPane::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy_action = menu.addAction(QStringLiteral("copy"), this, &MemoPane::CopySelection);
  copy_action->setEnabled(textCursor().hasSelection());
  menu.addAction(QStringLiteral("Select all"), this, &MemoPane::SelectWholeText);
  menu.exec(event->globalPos());
}

}  // namespace hv::browser
