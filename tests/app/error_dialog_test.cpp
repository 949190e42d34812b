/*
 * Checks that once InstallErrorDialog has run, ShowErrorMessage puts up a modal box titled "Error"
 * that shows the given text with only an OK button. The test then closes the box by clicking OK.
 */
#include "app/error_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/message_box.h"

namespace hv {
namespace {

TEST(ErrorDialog, ShowsTheEnginesMessageWithAnOkButton) {
  InstallErrorDialog();
  QString shown_text, shown_title;
  bool ok_only = false;
  // Queued with zero delay, this runs once the event loop spins, by which time the box must be the
  // active modal widget.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    shown_text = box->text();
    shown_title = box->windowTitle();
    ok_only = box->standardButtons() == QMessageBox::Ok;
    box->button(QMessageBox::Ok)->click();
  });
  const std::string text =
      "TVaultDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other "
      "application.";
  ShowErrorMessage(text);
  SetErrorMessageHandler(nullptr);
  EXPECT_EQ(shown_text.toStdString(), text);
  EXPECT_EQ(shown_title, QStringLiteral("Error"));
  EXPECT_TRUE(ok_only);
}

}  // namespace
}  // namespace hv
