#include "tests/harness/every_boundary.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kvtest {

std::vector<SplitPlan> EveryBoundary(size_t Length, size_t Sample) {
  std::vector<SplitPlan> plans;
  plans.push_back({"whole", {}});
  if (Length < 2) return plans;
  SplitPlan bytes{"one byte at a time", {}};
  for (size_t i = 1; i < Length; ++i) bytes.cuts.push_back(i);
  plans.push_back(bytes);
  const char* all = std::getenv("KV_EVERY_BOUNDARY");
  const bool every = Sample == 0 || Sample >= Length - 1 || (all && std::strcmp(all, "all") == 0);
  std::vector<size_t> cuts;
  if (every) {
    for (size_t i = 1; i < Length; ++i) cuts.push_back(i);
  } else {
    // Spread evenly from the first boundary to the last, always the same ones.
    for (size_t k = 0; k < Sample; ++k) {
      const size_t at = 1 + k * (Length - 2) / (Sample - 1);
      if (cuts.empty() || cuts.back() != at) cuts.push_back(at);
    }
  }
  for (size_t at : cuts) plans.push_back({"cut at " + std::to_string(at), {at}});
  return plans;
}

std::vector<std::string> Pieces(const std::string& Text, const SplitPlan& Plan) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t cut : Plan.cuts) {
    if (cut <= from || cut >= Text.size()) continue;
    pieces.push_back(Text.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(Text.substr(from));
  return pieces;
}

std::vector<ByteVariant> ByteClassVariants(const std::string& Message, const std::string& Bytes) {
  std::vector<ByteVariant> variants;
  size_t lineStart = 0;
  int line = 1;
  while (lineStart < Message.size()) {
    size_t lf = Message.find('\n', lineStart);
    if (lf == std::string::npos) lf = Message.size() - 1;
    for (size_t at = lineStart; at <= lf; ++at)
      for (char b : Bytes)
        variants.push_back({Visible(std::string(1, b)) + " in line " + std::to_string(line) +
                                " at " + std::to_string(at - lineStart),
                            Message.substr(0, at) + b + Message.substr(at), at});
    lineStart = lf + 1;
    ++line;
  }
  return variants;
}

std::string Visible(const std::string& Text) {
  std::string out;
  for (unsigned char c : Text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ExpectSameForEverySplit(const std::vector<SplitPlan>& Plans,
                                    const std::function<std::string(const SplitPlan&)>& Run) {
  if (Plans.empty()) return std::string();
  const std::string first = Run(Plans[0]);
  int reported = 0;
  for (size_t i = 1; i < Plans.size() && reported < 3; ++i) {
    const std::string result = Run(Plans[i]);
    if (result == first) continue;
    ++reported;
    ADD_FAILURE() << Plans[i].name << " gives\n"
                  << Visible(result) << "\n"
                  << Plans[0].name << " gives\n"
                  << Visible(first);
  }
  return first;
}

PacedWriter::PacedWriter(int Fd, SplitPlan Plan, std::function<bool(const char*, size_t)> Write)
    : fd_(Fd), plan_(std::move(Plan)), write_(std::move(Write)) {}

bool PacedWriter::Send(const std::string& Bytes) {
  size_t from = 0;
  while (from < Bytes.size()) {
    while (nextCut_ < plan_.cuts.size() && plan_.cuts[nextCut_] <= offset_) ++nextCut_;
    size_t n = Bytes.size() - from;
    const bool cut = nextCut_ < plan_.cuts.size() && plan_.cuts[nextCut_] < offset_ + n;
    if (cut) n = plan_.cuts[nextCut_] - offset_;
    if (!write_(Bytes.data() + from, n)) return false;
    from += n;
    offset_ += n;
    // The reader takes every piece alone, the last one of these bytes too: the next bytes
    // come after a command, but a reader that joined them would not be walked.
    AwaitRead();
  }
  return true;
}

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
         a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The descriptor of this process at the other end of the connection Fd; -1 when there is
// none (the reader has closed it).
int PeerOf(int Fd) {
  sockaddr_in local{}, remote{};
  socklen_t len = sizeof local;
  if (getsockname(Fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return -1;
  len = sizeof remote;
  if (getpeername(Fd, reinterpret_cast<sockaddr*>(&remote), &len) != 0) return -1;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == Fd || fd == dirfd(dir)) continue;
    sockaddr_in a{}, b{};
    socklen_t la = sizeof a, lb = sizeof b;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &la) != 0 || la != sizeof a) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&b), &lb) != 0 || lb != sizeof b) continue;
    if (SameAddress(a, remote) && SameAddress(b, local)) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool StillPeer(int peer, int Fd) {
  sockaddr_in a{}, local{};
  socklen_t la = sizeof a, ll = sizeof local;
  return peer >= 0 && getpeername(peer, reinterpret_cast<sockaddr*>(&a), &la) == 0 &&
         getsockname(Fd, reinterpret_cast<sockaddr*>(&local), &ll) == 0 && SameAddress(a, local);
}

}  // namespace

void PacedWriter::AwaitRead() {
  // A reader that does not read (it has what it wanted, or has hung) is not waited for
  // longer than this; the result of the run tells what came of it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int pause = 20;
  for (;;) {
    // A reader that has closed its end takes nothing more, whatever is still on its way.
    if (!StillPeer(peer_, fd_)) peer_ = PeerOf(fd_);
    if (peer_ < 0) return;
    int unsent = 0, unread = 0;
    if (ioctl(fd_, SIOCOUTQ, &unsent) != 0 || ioctl(peer_, FIONREAD, &unread) != 0) return;
    if (unsent == 0 && unread == 0) {
      // Taken out of the queue; the reader's loop may still ask for more at once, and gets
      // none if it does so within this while.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    if (std::chrono::steady_clock::now() > end) return;
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
    pause = std::min(pause * 2, 2000);
  }
}

}  // namespace kvtest
