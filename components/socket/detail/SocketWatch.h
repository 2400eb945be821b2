#pragma once
// Private to the socket family: what its non-blocking sockets watch their descriptors with.
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>

namespace kv::sockets {

// The readiness notifications of non-blocking mode: socket notifiers on the event loop of
// the thread that made them. When the socket is given up on another thread, the watch is
// deleted on its own thread and closes the descriptor then, so the loop never watches a
// descriptor that was closed under it.
class SocketWatch : public QObject {
 public:
  SocketWatch(int fd, std::function<void()> onRead, std::function<void()> onWrite)
      : read_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(read_, &QSocketNotifier::activated, this, [f = std::move(onRead)] { f(); });
    if (onWrite) {
      write_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
      connect(write_, &QSocketNotifier::activated, this, [f = std::move(onWrite)] { f(); });
    }
  }
  ~SocketWatch() override {
    if (ownedFd_ >= 0) ::close(ownedFd_);
  }
  void SetWriteEnabled(bool on) {
    if (write_ && QThread::currentThread() == thread()) write_->setEnabled(on);
  }
  // Calls onExpiry once, ms from now, unless armed again or stopped first: the end of a
  // connect's wait. On the watch's own thread.
  void ArmDeadline(int ms, std::function<void()> onExpiry) {
    if (!deadline_) {
      deadline_ = new QTimer(this);
      deadline_->setSingleShot(true);
      // Never early: a coarse timer may end up to 5 % before its time, and what a connect's
      // wait leaves of the budget goes to the name's next address.
      deadline_->setTimerType(Qt::PreciseTimer);
    }
    deadline_->disconnect();
    connect(deadline_, &QTimer::timeout, this, [f = std::move(onExpiry)] { f(); });
    deadline_->start(ms);
  }
  void StopDeadline() {
    if (deadline_) deadline_->stop();
  }
  // Disables the notifications, then deletes the watch and closes fd (when >= 0) on the
  // watch's own thread.
  static void Dispose(std::unique_ptr<QObject>& holder, int fd) {
    auto* w = static_cast<SocketWatch*>(holder.release());
    if (!w) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (QThread::currentThread() == w->thread()) {
      w->StopDeadline();
      w->read_->setEnabled(false);
      if (w->write_) w->write_->setEnabled(false);
      w->deleteLater();  // it may be inside its own notification right now
      if (fd >= 0) ::close(fd);
    } else {
      w->ownedFd_ = fd;
      if (w->deadline_) w->deadline_->disconnect();
      w->read_->disconnect();
      if (w->write_) w->write_->disconnect();
      w->deleteLater();
    }
  }

 private:
  QSocketNotifier* read_;
  QSocketNotifier* write_ = nullptr;
  QTimer* deadline_ = nullptr;
  int ownedFd_ = -1;
};

}  // namespace kv::sockets
