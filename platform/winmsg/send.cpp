// The sending side of window messages: finding windows and delivering one message to one of
// them over its endpoint socket.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/core/paths.h"
#include "platform/core/wait_left.h"
#include "platform/winmsg/endpoint_name.h"
#include "platform/winmsg/winmsg.h"

namespace platform::winmsg {
namespace detail {
namespace {
// Kept per thread, so a failing call on one thread never overwrites the error another thread is
// about to read through lastError().
thread_local int tlsLastError = 0;

// Only these bytes stay as they are in an encoded name; every other byte, '.' included, becomes
// %XX, so the dots that separate pid, id and class in an endpoint name can never come from the
// class.
bool plainChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Accepts either case of hex digit; -1 for anything else makes decodeName reject the whole name.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

void setLastError(int code) {
  tlsLastError = code;
}

// Example: "a.b" gives "a%2Eb", since '.' is 0x2E. The result can be up to three times as long as
// the name, which is why callers compare the encoded length against kMaxEncodedName.
std::string encodeName(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (plainChar(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A '%' needs two hex digits after it, so a trailing "%4" fails. Any byte that is neither plain
// nor an escape rejects the whole name rather than being skipped.
std::optional<std::string> decodeName(const std::string& encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) return std::nullopt;
      int hi = hexValue(encoded[i + 1]), lo = hexValue(encoded[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plainChar(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The path is returned even when mkdir failed; callers find that out when opendir or connect
// fails.
std::string windowsDir() {
  std::string dir = runtimeDir() + "/windows";
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    // Every user's programs register windows here: world-writable and sticky, so nobody
    // can remove another user's endpoint.
    if (mkdir(dir.c_str(), 0755) == 0) chmod(dir.c_str(), 01777);
  }
  return dir;
}

// Example: pid 1234, id 7 and class "My Win" give "1234.7.My%20Win".
std::string endpointFileName(const Window& w) {
  return std::to_string(w.pid) + "." + std::to_string(w.id) + "." + encodeName(w.className);
}

// The class is everything after the second dot, and it must decode to a non-empty name. At most 9
// digits each keeps stoi and stoul from overflowing. A pid of 0 parses but is refused below.
std::optional<Window> parseEndpointFileName(const std::string& fileName) {
  auto d1 = fileName.find('.');
  if (d1 == std::string::npos) return std::nullopt;
  auto d2 = fileName.find('.', d1 + 1);
  if (d2 == std::string::npos) return std::nullopt;
  std::string pidText = fileName.substr(0, d1), idText = fileName.substr(d1 + 1, d2 - d1 - 1);
  if (pidText.empty() || idText.empty() || pidText.size() > 9 || idText.size() > 9)
    return std::nullopt;
  if (!std::all_of(pidText.begin(), pidText.end(), ::isdigit) ||
      !std::all_of(idText.begin(), idText.end(), ::isdigit))
    return std::nullopt;
  auto cls = decodeName(fileName.substr(d2 + 1));
  if (!cls || cls->empty()) return std::nullopt;
  Window w;
  w.pid = std::stoi(pidText);
  w.id = static_cast<uint32_t>(std::stoul(idText));
  w.className = *cls;
  if (w.pid <= 0) return std::nullopt;
  return w;
}

// Signal 0 only probes. EPERM means the process exists but belongs to another user, so it counts
// as alive.
bool processAlive(int pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace detail

using namespace detail;

// The error left by the last find, send or post call on this thread; error::Success after a
// successful delivery.
int lastError() {
  return detail::tlsLastError;
}

namespace {

// Compares byte by byte with tolower, so class lookups ignore letter case.
bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The socket's ctime serves as the window's registration time when ordering.
struct Listed {
  Window window;
  timespec changed;
};

// The live endpoints this process may send to, most recent first. Endpoints of processes
// that are gone are removed on the way (where the folder lets us).
std::vector<Listed> listEndpoints() {
  std::vector<Listed> out;
  std::string dir = windowsDir();
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  uid_t me = geteuid();
  while (dirent* e = readdir(d)) {
    std::string fileName = e->d_name;
    auto w = parseEndpointFileName(fileName);
    if (!w) continue;
    std::string path = dir + "/" + fileName;
    struct stat st {};
    // lstat, so a symlink or plain file that happens to carry an endpoint-like name is skipped
    // rather than followed.
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    // In the sticky folder, unlinking another user's stale socket fails; the entry is still
    // skipped.
    if (!processAlive(w->pid)) {
      unlink(path.c_str());
      continue;
    }
    // A receiver only takes messages from root and its own user: list no other window.
    if (me != 0 && st.st_uid != me) continue;
    out.push_back({*w, st.st_ctim});
  }
  closedir(d);
  // Newest first; equal times fall back to the higher pid, then the higher id, so the order is the
  // same on every call and findWindow picks the most recently registered match.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec > b.changed.tv_sec;
    if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec > b.changed.tv_nsec;
    if (a.window.pid != b.window.pid) return a.window.pid > b.window.pid;
    return a.window.id > b.window.id;
  });
  return out;
}

using Clock = std::chrono::steady_clock;

// Delivers one request; for a sent message waits for the answer until the deadline.
bool deliver(const Window& w, const RequestHeader& hdr, const void* data, std::size_t size,
             intptr_t* result, std::chrono::milliseconds timeout) {
  const bool posted = hdr.flags & kFlagPosted;
  // Without a class there is no endpoint file name to connect to.
  if (!w || w.className.empty()) {
    setLastError(error::InvalidWindowHandle);
    return false;
  }
  // A single deadline covers connecting, sending and waiting for the answer together.
  auto deadline = Clock::now() + timeout;
  std::string dir = windowsDir();
  std::string name = endpointFileName(w);
  UnixSocketAddress sa;
  // Room for an encoded class of kMaxEncodedName plus the pid, id and two dots; sa.set can refuse
  // the address as well.
  if (name.size() > kMaxEncodedName + 24 || !sa.set(dir, name)) {
    setLastError(error::InvalidWindowHandle);
    return false;
  }
  // SOCK_SEQPACKET keeps each request a single packet that the receiver reads whole. Non-blocking,
  // so neither connect nor send can hold the caller past the deadline.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    setLastError(error::NotEnoughQuota);
    return false;
  }
  // Closes the socket on every return path below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // A full listen queue makes a non-blocking connect fail with EAGAIN: a post gives up at
  // once (the queue is full), a send keeps trying until its deadline.
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa.addr), sa.len) == 0) break;
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN && !posted && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (err == EAGAIN) {
      setLastError(posted ? error::NotEnoughQuota : error::Timeout);
    } else if (err == EACCES || err == EPERM) {
      setLastError(error::AccessDenied);
    } else {
      // Nobody listens there: the window is gone. Its endpoint goes too, when it is stale.
      if (err == ECONNREFUSED && !processAlive(w.pid)) unlink((dir + "/" + name).c_str());
      setLastError(error::InvalidWindowHandle);
    }
    return false;
  }

  // Header and data go into one buffer so that a single send makes one packet. The header is
  // copied as raw bytes, so both sides depend on the layout fixed by the static_asserts.
  std::vector<uint8_t> packet(sizeof hdr + size);
  std::memcpy(packet.data(), &hdr, sizeof hdr);
  if (size) std::memcpy(packet.data() + sizeof hdr, data, size);
  for (;;) {
    ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    // Anything other than the full packet, EINTR or EAGAIN falls through to InvalidWindowHandle.
    if (n == static_cast<ssize_t>(packet.size())) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      // A post never waits for room: with 0 ms left, a full buffer ends it at once with
      // NotEnoughQuota.
      int left = posted ? 0 : platform::waitLeftMs(deadline);
      if (left > 0 && poll(&p, 1, left) > 0) continue;
      setLastError(posted ? error::NotEnoughQuota : error::Timeout);
      return false;
    }
    setLastError(error::InvalidWindowHandle);
    return false;
  }
  // A post succeeds once the packet is queued; no answer is read.
  if (posted) {
    setLastError(error::Success);
    return true;
  }

  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int left = platform::waitLeftMs(deadline);
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    // Both an expired wait (0) and a poll error end as Timeout.
    if (r <= 0) {
      setLastError(error::Timeout);
      return false;
    }
    MessageReply reply{};
    // MSG_TRUNC makes recv report the packet's real length, so a longer packet fails the size
    // check instead of passing as a truncated 16-byte reply. A closed peer gives 0 and fails too.
    ssize_t n = recv(fd, &reply, sizeof reply, MSG_TRUNC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n != static_cast<ssize_t>(sizeof reply) || reply.magic != kReplyMagic) {
      // The receiver closed without answering: the window went away meanwhile.
      setLastError(error::InvalidWindowHandle);
      return false;
    }
    switch (static_cast<ReplyStatus>(reply.status)) {
      case ReplyStatus::Handled:
        if (result) *result = static_cast<intptr_t>(reply.result);
        setLastError(error::Success);
        return true;
      case ReplyStatus::Refused:
        setLastError(error::AccessDenied);
        return false;
      // Malformed and any unknown status both become InvalidParameter.
      default:
        setLastError(error::InvalidParameter);
        return false;
    }
  }
}

// dataSize and dwData stay zero here; sendCopyData fills them in.
RequestHeader header(uint32_t msg, uintptr_t wParam, intptr_t lParam, bool posted) {
  RequestHeader h{};
  h.magic = kRequestMagic;
  h.version = kWireVersion;
  h.flags = posted ? kFlagPosted : 0;
  h.msg = msg;
  h.wParam = wParam;
  h.lParam = lParam;
  return h;
}

}  // namespace

// Returns the first case-insensitive match in listEndpoints order, which is the newest window of
// that class.
std::optional<Window> findWindow(const std::string& className) {
  for (const auto& l : listEndpoints())
    if (equalsNoCase(l.window.className, className)) return l.window;
  return std::nullopt;
}

// The callback returns false to stop the walk early.
void enumWindows(const std::function<bool(const Window&)>& callback) {
  for (const auto& l : listEndpoints())
    if (!callback(l.window)) break;
}

std::vector<Window> windows() {
  std::vector<Window> out;
  for (const auto& l : listEndpoints()) out.push_back(l.window);
  return out;
}

// Checks only that the owner is alive and that the socket file exists; it neither connects nor
// filters by owner as listEndpoints does.
bool isWindow(const Window& window) {
  if (!window || !processAlive(window.pid)) return false;
  struct stat st {};
  return lstat((windowsDir() + "/" + endpointFileName(window)).c_str(), &st) == 0 &&
         S_ISSOCK(st.st_mode);
}

bool sendMessage(const Window& window, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                 intptr_t* result, std::chrono::milliseconds timeout) {
  if (msg == WM_COPYDATA) {
    // A COPYDATASTRUCT pointer means nothing in another process: the data goes with
    // sendCopyData.
    setLastError(error::InvalidParameter);
    return false;
  }
  Message m;
  m.msg = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  // A window on this thread gets its handler called directly; any other window is reached over its
  // socket.
  if (tryDirectCall(window, m, result)) return true;
  return deliver(window, header(msg, wParam, lParam, false), nullptr, 0, result, timeout);
}

bool sendCopyData(const Window& window, uintptr_t wParam, uintptr_t dwData, const void* data,
                  std::size_t size, intptr_t* result, std::chrono::milliseconds timeout) {
  // A zero size may come with a null pointer; a non-zero size needs data.
  if (size > kMaxCopyData || (size && !data)) {
    setLastError(error::InvalidParameter);
    return false;
  }
  Message m;
  m.msg = WM_COPYDATA;
  m.wParam = wParam;
  m.copyDataId = dwData;
  // The copy is made for the direct-call path, whose handler takes a Message.
  if (size)
    m.copyData.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  if (tryDirectCall(window, m, result)) return true;
  RequestHeader h = header(WM_COPYDATA, wParam, 0, false);
  h.dwData = dwData;
  h.dataSize = static_cast<uint32_t>(size);
  return deliver(window, h, data, size, result, timeout);
}

// Unlike the send calls, a post never tries a direct call, so even a window on this thread
// receives it through its socket. The 0 ms timeout also makes a full listen queue fail at once.
bool postMessage(const Window& window, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == WM_COPYDATA) {
    // As on the platform: the data would be gone before the receiver looked at it.
    setLastError(error::InvalidParameter);
    return false;
  }
  return deliver(window, header(msg, wParam, lParam, true), nullptr, 0, nullptr,
                 std::chrono::milliseconds(0));
}

}  // namespace platform::winmsg
