/*
 * Keeps one running copy per user over a local socket. A new start calls AskRunningInstance, and
 * when nothing answers it calls Listen, which takes the path over. Each later start sends one
 * "activate" line, and the listener turns it into activationRequested. The path is fixed in the
 * constructor, and an empty path makes both calls return false.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <sys/stat.h>
#include <unistd.h>

namespace hv {
namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr int kWriteTimeoutMs = 1000;
constexpr int kReadTimeoutMs = 1000;
const QByteArray kActivate = QByteArrayLiteral("activate\n");

// A folder only this user can use: created with mode 0700, or an existing one owned by this user
// and closed to others.
bool EnsurePrivateFolder(const QByteArray& folder) {
  // EEXIST is accepted so that a folder left from an earlier run is reused, but it must pass the
  // same checks as a new one.
  if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat does not follow links, so a symbolic link in the folder's place fails S_ISDIR.
  if (lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Rejects a folder owned by another user or with any group or other bit, e.g. mode 0755.
  return st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

SingleInstance::SingleInstance(const QString& title, QObject* parent)
    : QObject(parent), path_(SocketPath(title)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::SocketPath(const QString& title) {
  QString folder = qEnvironmentVariable("HV_RUNTIME_DIR");
  if (folder.isEmpty()) folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (folder.isEmpty()) {
    folder = QDir::tempPath() + QStringLiteral("/hintvault-") + QString::number(getuid());
    // Only this fallback folder is checked; the environment folders are used as given.
    if (!EnsurePrivateFolder(QFile::encodeName(folder))) return {};
  }
  return folder + QLatin1Char('/') + title;
}

bool SingleInstance::AskRunningInstance() {
  if (path_.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(path_);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(kActivate);
  if (!socket.waitForBytesWritten(kWriteTimeoutMs)) return false;
  // The first copy closes the connection once it has acted.
  socket.waitForDisconnected(kReadTimeoutMs);
  // Counted as answered once the line is written, even if the first copy does not disconnect
  // within the read timeout.
  return true;
}

bool SingleInstance::Listen() {
  if (path_.isEmpty()) return false;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  if (server_->listen(path_)) return true;
  // A socket left behind by a copy that crashed: nobody answered AskRunningInstance().
  QLocalServer::removeServer(path_);
  return server_->listen(path_);
}

void SingleInstance::OnNewConnection() {
  // Each socket deletes itself after it disconnects.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        // A partial line waits for more data. More than the 9 bytes of "activate\n" with no
        // newline can never match, so such a connection is dropped.
        if (socket->bytesAvailable() > kActivate.size()) socket->disconnectFromServer();
        return;
      }
      const bool activate = socket->readLine() == kActivate;
      socket->disconnectFromServer();
      if (activate) emit activationRequested();
    });
  }
}

void BringToFront(QWidget* window) {
  if (window == nullptr) return;
  if (window->isMinimized()) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
  } else {
    window->raise();
  }
  window->activateWindow();
}

}  // namespace hv
