/*
 * Reads a mailslot server's socket on its own thread, started in the constructor, until Terminate
 * sets the flag and writes the eventfd that wakes the poll; WaitFor then joins it, and the
 * destructor does both before closing the eventfd. Each datagram is dropped when too long, when it
 * lacks credentials of a trusted user or when it lacks two separators; the rest goes to the
 * owner's Deliver, which queues it onto the owner's thread.
 */
#include "components/ipc/AMailSlotThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "components/ipc/AMailSlot.h"
#include "components/ipc/detail/MailSlotFields.h"

using mailslot::TrustedUid;
using mailslot::UnescapeField;

TAMailSlotThread::TAMailSlotThread(TAMailSlot* Owner, int Handle)
    : owner_(Owner), handle_(Handle), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // One byte over the limit, so a datagram longer than kMaxMailSlotMessage shows by its length as
  // well as by MSG_TRUNC.
  buffer_.resize(kMaxMailSlotMessage + 1);
  // The thread starts last, once buffer_ and wakeFd_ are ready.
  thread_ = std::thread([this] { Execute(); });
}

TAMailSlotThread::~TAMailSlotThread() {
  Terminate();
  WaitFor();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void TAMailSlotThread::Terminate() {
  terminated_ = true;
  // A wake-up fails only where one is already waiting or no one is left to wake.
  uint64_t one = 1;
  // Any write makes the eventfd readable, which ends the poll in Execute.
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

void TAMailSlotThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TAMailSlotThread::Execute() {
  while (!terminated_) {
    pollfd p[2] = {{handle_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // No time-out: only a datagram, the wake-up or an error returns.
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || terminated_ || (p[1].revents & POLLIN)) break;
    if (!(p[0].revents & POLLIN)) continue;

    iovec io{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_TRUNC makes n the datagram's full length; MSG_CMSG_CLOEXEC marks any passed descriptors
    // close-on-exec until they are closed below.
    ssize_t n = recvmsg(handle_, &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (n < 0) continue;
    // Too long for a slot: dropped whole, never cut.
    if (static_cast<size_t>(n) > kMaxMailSlotMessage || (msg.msg_flags & MSG_TRUNC)) continue;
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
        cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Descriptors have no business in a mailslot: close what came.
        const int count = static_cast<int>((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
          close(fd);
        }
      }
    }
    // Credentials come only because the owner set SO_PASSCRED; a datagram without them is dropped.
    if (!cred || !TrustedUid(cred->uid)) continue;

    const std::string data(buffer_.data(), static_cast<size_t>(n));
    const size_t a = data.find(';');
    const size_t b = a == std::string::npos ? a : data.find(';', a + 1);
    // The layout is computer;user;message: "pc;ann;hi;there" gives the message "hi;there" from
    // computer "pc" and user "ann".
    if (b == std::string::npos) continue;  // not a message of this layout
    owner_->Deliver(data.substr(b + 1), UnescapeField(data.substr(0, a)),
                    UnescapeField(data.substr(a + 1, b - a - 1)));
  }
}
