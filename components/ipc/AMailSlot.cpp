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

#include "platform/paths.h"
#include "platform/textfold.h"
#include "platform/unixaddress.h"

namespace {

// The names a message carries are escaped so that ";" only separates fields; the text comes
// last and is taken as it is, ";" included.
std::string EscapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%')
      out += "%25";
    else if (c == ';')
      out += "%3B";
    else
      out += c;
  }
  return out;
}

std::string UnescapeField(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else if (s.compare(i, 3, "%3B") == 0) {
      out += ';';
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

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

bool TrustedUid(uid_t uid) {
  return uid == 0 || uid == geteuid();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TAMailSlotThread

TAMailSlotThread::TAMailSlotThread(TAMailSlot* Owner, int Handle)
    : owner_(Owner), handle_(Handle), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  buffer_.resize(kMaxMailSlotMessage + 1);
  thread_ = std::thread([this] { Execute(); });
}

TAMailSlotThread::~TAMailSlotThread() {
  Terminate();
  WaitFor();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void TAMailSlotThread::Terminate() {
  terminated_ = true;
  uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

void TAMailSlotThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TAMailSlotThread::Execute() {
  while (!terminated_) {
    pollfd p[2] = {{handle_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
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
    if (!cred || !TrustedUid(cred->uid)) continue;

    const std::string data(buffer_.data(), static_cast<size_t>(n));
    const size_t a = data.find(';');
    const size_t b = a == std::string::npos ? a : data.find(';', a + 1);
    if (b == std::string::npos) continue;  // not a message of this layout
    owner_->Deliver(data.substr(b + 1), UnescapeField(data.substr(0, a)),
                    UnescapeField(data.substr(a + 1, b - a - 1)));
  }
}

// ---------------------------------------------------------------------------------------
// TAMailSlot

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
