// One running copy per user. The first start listens on a local socket named after the
// application title in the user's private runtime folder; a later start connects, asks the first
// to come forward, and ends.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QWidget;

namespace hv {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstance(const QString& title, QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when another copy answered and was asked to come forward; this copy should then end.
  bool AskRunningInstance();
  // Starts listening for later starts. False when the socket cannot be set up (the program then
  // runs without the check).
  bool Listen();

  // Full path of the socket: $HV_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else a private folder
  // /tmp/hintvault-<uid>; "" when no private folder can be had.
  static QString SocketPath(const QString& title);

 signals:
  void activationRequested();

 private:
  void OnNewConnection();

  QString path_;
  QLocalServer* server_ = nullptr;
};

// Brings `window` forward: restores it when minimised, else raises it to the top.
void BringToFront(QWidget* window);

}  // namespace hv
