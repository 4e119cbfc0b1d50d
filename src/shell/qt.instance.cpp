#include "shell/qt.instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace orvanta::shell {
namespace {

constexpr int kAnswerWaitMs = 5000;  // the running instance may still be starting
const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kDone = QByteArrayLiteral("ok\n");

// The socket lives in the profile folder, so only who can open the folder can
// reach it. Where that path is too long for a Unix socket, the user's private
// runtime folder holds it under a name derived from the folder.
QString socket_name(const QString& profile_dir) {
  const QString canonical = QFileInfo(profile_dir).canonicalFilePath();
  const QString in_folder = QDir(canonical).filePath(QStringLiteral("instance.socket"));
#if defined(Q_OS_WIN)
  const bool fits = false;
#else
  const bool fits = in_folder.toLocal8Bit().size() < 100;  // sun_path holds 108 bytes
#endif
  if (fits) return in_folder;
  const QByteArray key =
      QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QString name = QStringLiteral("orvanta-") + QString::fromLatin1(key);
#if defined(Q_OS_WIN)
  return name;
#else
  return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
#endif
}

// Asks the running instance to show itself; true once it confirmed.
bool ask_to_activate(const QString& name) {
  const QDeadlineTimer deadline(kAnswerWaitMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(500)) {
      socket.write(kActivate);
      if (socket.waitForBytesWritten(1000)) {
        while (socket.bytesAvailable() < kDone.size() && socket.waitForReadyRead(1000)) {
        }
        if (socket.readAll().startsWith(kDone)) return true;
      }
    }
    QThread::msleep(100);
  }
  return false;
}

}  // namespace

InstanceGuard::InstanceGuard(const QString& profile_dir)
    : lock_(QDir(profile_dir).filePath(QStringLiteral("instance.lock"))),
      socket_name_(socket_name(profile_dir)) {
  lock_.setStaleLockTime(0);  // a lock whose process is gone is stale at once
}

InstanceGuard::~InstanceGuard() {
  if (server_) server_->close();
}

std::unique_ptr<InstanceGuard> InstanceGuard::acquire(const QString& profile_dir, Outcome& outcome,
                                                      QString& error) {
  std::unique_ptr<InstanceGuard> guard(new InstanceGuard(profile_dir));
  if (guard->lock_.tryLock(0)) {
    if (!guard->listen(error)) return nullptr;
    outcome = Outcome::Primary;
    return guard;
  }
  if (guard->lock_.error() != QLockFile::LockFailedError) {
    error = QStringLiteral("Cannot lock the profile folder %1").arg(profile_dir);
    return nullptr;
  }
  if (!ask_to_activate(guard->socket_name_)) {
    qint64 pid = 0;
    QString host, app;
    guard->lock_.getLockInfo(&pid, &host, &app);
    error = QStringLiteral("Orvanta already runs with the profile folder %1 (process %2) and does not answer")
                .arg(profile_dir)
                .arg(pid);
    return nullptr;
  }
  outcome = Outcome::Activated;
  return guard;
}

bool InstanceGuard::listen(QString& error) {
  // We hold the lock: a socket left behind by a crashed instance is stale.
  QLocalServer::removeServer(socket_name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(socket_name_)) {
    error = QStringLiteral("Cannot listen on %1: %2").arg(socket_name_, server_->errorString());
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() > 64) {  // not one of ours
          socket->abort();
          return;
        }
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kActivate) {
          if (activate_) activate_();
          socket->write(kDone);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace orvanta::shell
