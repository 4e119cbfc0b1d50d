#pragma once
// One running application per profile folder. The first start owns the folder
// (a lock file in it) and listens on a local socket kept beside the lock; a later
// start with the same folder asks it, over that socket, to bring its window to
// the front, and then ends instead of fighting over the profile.
#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace orvanta::shell {

class InstanceGuard : public QObject {
 public:
  enum class Outcome {
    Primary,    // this process owns the folder: run
    Activated,  // the running instance was asked to show itself: exit 0
  };

  // `profile_dir` must exist. Fails (with `error` set) when another process holds
  // the folder but does not answer.
  static std::unique_ptr<InstanceGuard> acquire(const QString& profile_dir, Outcome& outcome, QString& error);
  ~InstanceGuard() override;

  // Called on the main thread whenever a later start asks to be shown.
  void on_activate(std::function<void()> handler) { activate_ = std::move(handler); }

 private:
  explicit InstanceGuard(const QString& profile_dir);
  bool listen(QString& error);

  QLockFile lock_;
  QString socket_name_;
  QLocalServer* server_ = nullptr;
  std::function<void()> activate_;
};

}  // namespace orvanta::shell
