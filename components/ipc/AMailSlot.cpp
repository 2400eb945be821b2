#include "components/ipc/AMailSlot.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "components/ipc/detail/MailSlotFields.h"
#include "platform/core/paths.h"
#include "platform/core/textfold.h"
#include "platform/core/unix_socket_address.h"

using mailslot::EscapeField;
using mailslot::TrustedUid;

namespace {

// The platform's name buffers hold 15 characters; a longer name is no name.
std::string Short(const std::string& name) {
  return name.size() < 16 ? name : std::string();
}

std::string LocalComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  return name.substr(0, name.find('.'));
}

std::string LocalUserName() {
  std::vector<char> buf(4096);
  passwd pw{}, *found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return {};
  return pw.pw_name;
}

std::string SlotFolder() {
  return platform::runtimeDir() + "/mailslot";
}

// The slot's socket address, through the one helper every Unix socket here is addressed
// with (a stage's folder may be deeper than the address holds).
bool slotAddress(const std::string& path, platform::UnixSocketAddress& a) {
  const size_t slash = path.rfind('/');
  return a.set(path.substr(0, slash), path.substr(slash + 1));
}

}  // namespace

TAMailSlot::TAMailSlot(QObject* Owner)
    : QObject(Owner),
      computerName_(Short(LocalComputerName())),
      userName_(Short(LocalUserName())) {}

TAMailSlot::~TAMailSlot() {
  Close();
}

std::string TAMailSlot::SlotPath(const std::string& Name) {
  if (Name.empty()) return {};
  std::string file;
  for (unsigned char c : Name) {
    c = static_cast<unsigned char>(std::tolower(c));
    if (std::isalnum(c) || c == '_' || c == '-') {
      file += static_cast<char>(c);
    } else {
      // Separators, dots and everything else are spelled out, so a slot name can never
      // leave the slot folder.
      static const char hex[] = "0123456789abcdef";
      file += '%';
      file += hex[c >> 4];
      file += hex[c & 15];
    }
  }
  return SlotFolder() + "/" + file;
}

bool TAMailSlot::Fail(int code) {
  lastError_ = code;
  lastErrorText_ = platform::systemErrorText(code);
  if (OnError) OnError(this, lastError_, lastErrorText_);
  return false;
}

bool TAMailSlot::Open() {
  if (handle_ != 0) return true;
  lastError_ = 0;
  lastErrorText_.clear();
  if (SlotName.empty()) return Fail(EINVAL);
  const std::string path = SlotPath(SlotName);
  if (Mode == msmServer) {
    if (!OpenServer(path)) return false;
  } else {
    // Slots of other computers (and the domain-wide "*") cannot be reached from here.
    if (TargetName != "." && !platform::SameFolded(TargetName, computerName_) &&
        !platform::SameFolded(TargetName, LocalComputerName()) &&
        !platform::SameFolded(TargetName, "localhost"))
      return Fail(EHOSTUNREACH);
    if (!OpenClient(path)) return false;
  }
  if (OnOpen) OnOpen(this);
  return true;
}

bool TAMailSlot::OpenServer(const std::string& path) {
  const std::string folder = SlotFolder();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) {
    platform::forceDirectories(platform::runtimeDir());
    // Shared by every user, like /tmp: each removes only its own slots.
    if (mkdir(folder.c_str(), 0755) == 0) chmod(folder.c_str(), 01777);
  }
  // A name the socket address cannot hold leaves no lock file behind.
  platform::UnixSocketAddress a;
  if (!slotAddress(path, a)) return Fail(ENAMETOOLONG);
  // The lock tells a live slot from a file its dead owner left behind.
  const std::string lockPath = path + ".lock";
  int lock = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (lock < 0) return Fail(errno);
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno == EWOULDBLOCK ? EEXIST : errno;
    close(lock);
    return Fail(e);
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int e = errno;
    close(lock);
    return Fail(e);
  }
  if (fd == 0) {  // 0 means "closed" to the caller
    fd = fcntl(0, F_DUPFD_CLOEXEC, 1);
    close(0);
  }
  unlink(path.c_str());
  const int on = 1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a.addr), a.len) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    const int e = errno;
    close(fd);
    close(lock);
    return Fail(e);
  }
  // Anyone may write; the reader keeps only what root and this user sent.
  chmod(path.c_str(), 0666);
  handle_ = fd;
  lockFd_ = lock;
  socketPath_ = path;
  thread_ = std::make_unique<TAMailSlotThread>(this, fd);
  return true;
}

bool TAMailSlot::OpenClient(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Fail(errno);
  if (!S_ISSOCK(st.st_mode)) return Fail(ENOTSOCK);
  // A message is for the slot's rightful owner only.
  if (!TrustedUid(st.st_uid)) return Fail(EACCES);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(errno);
  if (fd == 0) {
    fd = fcntl(0, F_DUPFD_CLOEXEC, 1);
    close(0);
  }
  platform::UnixSocketAddress a;
  if (!slotAddress(path, a)) {
    close(fd);
    return Fail(ENAMETOOLONG);
  }
  // A slot that cannot take a message within a second is treated as failed.
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a.addr), a.len) != 0) {
    const int e = errno;
    close(fd);
    return Fail(e);
  }
  handle_ = fd;
  return true;
}

bool TAMailSlot::Write(const std::string& Message) {
  if (handle_ == 0 || Mode != msmClient) return Fail(handle_ == 0 ? EBADF : EPERM);
  const std::string data =
      EscapeField(computerName_) + ";" + EscapeField(userName_) + ";" + Message;
  if (data.size() > kMaxMailSlotMessage) return Fail(EMSGSIZE);
  ssize_t n = send(handle_, data.data(), data.size(), MSG_NOSIGNAL);
  if (n < 0) return Fail(errno == EAGAIN ? ETIMEDOUT : errno);
  lastError_ = 0;
  lastErrorText_.clear();
  return true;
}

bool TAMailSlot::Close() {
  if (handle_ == 0) return true;
  if (thread_) {
    thread_->Terminate();
    thread_->WaitFor();
    thread_.reset();
  }
  ++*generation_;
  close(handle_);
  handle_ = 0;
  if (!socketPath_.empty()) {
    unlink(socketPath_.c_str());
    socketPath_.clear();
  }
  if (lockFd_ >= 0) {
    close(lockFd_);
    lockFd_ = -1;
  }
  if (OnClose) OnClose(this);
  return true;
}

void TAMailSlot::Deliver(const std::string& text, const std::string& computer,
                         const std::string& user) {
  // Queued on the component itself: destroying it drops what is still waiting.
  const unsigned gen = generation_->load();
  QMetaObject::invokeMethod(
      this,
      [this, gen, text, computer, user] {
        if (generation_->load() != gen || !OnMessage) return;
        OnMessage(this, text, computer, user);
      },
      Qt::QueuedConnection);
}
