#include "tests/harness/every_boundary.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kvtest {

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

std::string ExpectSameForEverySplit(const std::vector<ByteSplit>& Splits,
                                    const std::function<std::string(const ByteSplit&)>& Run) {
  if (Splits.empty()) return std::string();
  const std::string first = Run(Splits[0]);
  int reported = 0;
  for (size_t i = 1; i < Splits.size() && reported < 3; ++i) {
    const std::string result = Run(Splits[i]);
    if (result == first) continue;
    ++reported;
    ADD_FAILURE() << Splits[i].name << " gives\n"
                  << Visible(result) << "\n"
                  << Splits[0].name << " gives\n"
                  << Visible(first);
  }
  return first;
}

PacedWriter::PacedWriter(int Fd, ByteSplit Split, std::function<bool(const char*, size_t)> Write)
    : fd_(Fd), split_(std::move(Split)), write_(std::move(Write)) {}

bool PacedWriter::Send(const std::string& Bytes) {
  if (!attached_) {
    // The reader's socket is the one of this process connected to this end.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    attached_ = getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
                reader_.Attach(local);
  }
  size_t from = 0;
  while (from < Bytes.size()) {
    while (nextEnd_ < split_.ends.size() && split_.ends[nextEnd_] <= offset_) ++nextEnd_;
    size_t n = Bytes.size() - from;
    if (nextEnd_ < split_.ends.size()) n = std::min(n, split_.ends[nextEnd_] - offset_);
    if (!write_(Bytes.data() + from, n)) return false;
    from += n;
    offset_ += n;
    // The reader takes every piece alone, the last one of these bytes too: the next bytes
    // come after a command, and a reader that had not taken these would join them.
    AwaitRead();
  }
  return true;
}

void PacedWriter::AwaitRead() {
  // A reader that does not read (it has what it wanted, or has hung) is not waited for
  // longer than this; the result of the run tells what came of it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int pause = 20;
  while (attached_) {
    int unsent = 0;
    const int unread = reader_.Waiting();
    // A reader that has closed its end takes nothing more, whatever is still on its way.
    if (unread < 0 || ioctl(fd_, SIOCOUTQ, &unsent) != 0) return;
    if (unsent == 0 && unread == 0) {
      // Taken out of the socket; the reader's loop may still ask for more at once, and gets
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
