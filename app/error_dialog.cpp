/*
 * Registers a handler with SetErrorMessageHandler that shows each message in a modal critical box
 * titled "Error", parented to the active window.
 */
#include "app/error_dialog.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/message_box.h"

namespace hv {

void InstallErrorDialog() {
  SetErrorMessageHandler([](const std::string& text) {
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Error"),
                          QString::fromStdString(text), QMessageBox::Ok);
  });
}

}  // namespace hv
