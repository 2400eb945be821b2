// The service log's paths: an entry appended to the day's file, and the clean-up that deletes
// the files past their age. A process keeps which log folders it has said it cannot write:
// each run is a process of its own, its standard error what it said.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "service/log/KelvaneLog.h"
#include "tests/stores/store_rows.h"

using kvtest::FailingCallRow;
using kvtest::Outcome;

namespace storerows {
namespace {

// Runs f in a process of its own; what it wrote to standard error is its failure.
Outcome SaidOnStandardError(const std::function<void()>& f) {
  return kvtest::InChild([&] {
    int pipe[2];
    if (::pipe2(pipe, O_NONBLOCK) != 0) return kvtest::FailedWith("no pipe");
    ::dup2(pipe[1], 2);
    ::close(pipe[1]);
    f();
    std::fflush(stderr);
    std::string said;
    char piece[4096];
    for (ssize_t n; (n = ::read(pipe[0], piece, sizeof piece)) > 0;)
      said.append(piece, static_cast<size_t>(n));
    return said.empty() ? kvtest::Succeeded() : kvtest::FailedWith(said);
  });
}

std::string Today(const std::string& prefix) {
  return kelvane::LogFileName(prefix, platform::unixMsToParts(kelvane::LocalNowMs()));
}

// The time at the start of every line, which no two runs share.
std::string WithoutTimes(const std::string& bytes) {
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    end = end == std::string::npos ? bytes.size() : end + 1;
    const std::string line = bytes.substr(at, end - at);
    out += line.size() > kelvane::kLogTimeWidth ? "<time>" + line.substr(kelvane::kLogTimeWidth)
                                                : line;
    at = end;
  }
  return out;
}

FailingCallRow AppendRow() {
  FailingCallRow row;
  row.name = "LogAppend";
  row.files = {"log"};
  row.prepare = [](const std::string& dir) {
    WriteText(dir + "/log/" + Today("c"),
              "2020-01-01 00:00:00 first line\r\n2020-01-01 00:00:01 second line\r\n");
  };
  row.run = [](const std::string& dir) {
    return SaidOnStandardError([&] {
      kelvane::TKelvaneLogGate gate;
      gate.LogMode = true;
      gate.LogPath = dir + "/log";
      gate.ClientError = true;
      kelvane::WriteLogEntry(gate, 1, "Client", "ntp.example", "ERR",
                             "No answer\r\nfrom any of the servers", "c");
    });
  };
  row.normalize = WithoutTimes;
  return row;
}

FailingCallRow CleanUpRow() {
  FailingCallRow row;
  row.name = "LogCleanUp";
  row.files = {"log"};
  row.prepare = [](const std::string& dir) {
    for (const std::string& name : std::vector<std::string>{
             "c20000101.txt", "s20000102.txt", Today("c"), "C20000101.TXT", "notes.txt"})
      WriteText(dir + "/log/" + name, name + " as it was\r\n");
  };
  row.run = [](const std::string& dir) {
    return SaidOnStandardError(
        [&] { kelvane::CleanLogFolder(dir + "/log", 30, kelvane::LocalNowMs()); });
  };
  return row;
}

}  // namespace

std::vector<FailingCallRow> LogRows() {
  return {AppendRow(), CleanUpRow()};
}

}  // namespace storerows
