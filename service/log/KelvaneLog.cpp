#include "service/log/KelvaneLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

#include "components/time/ASntpData.h"
#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "service/log/detail/OpenLogFiles.h"

namespace kelvane {
namespace {

std::atomic<bool> gEcho{false};
std::mutex gEchoLock;

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Length of the UTF-8 sequence that starts with c; a stray byte counts as one character.
size_t Utf8Length(unsigned char c) {
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 4;
}

std::string DateDigits(const platform::DateTimeParts& p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
  return buf;
}

using log_detail::OpenLogFiles;

OpenLogFiles& LogFiles() {
  static OpenLogFiles files;
  return files;
}

// The log folders that could not be written at their last entry. A lost entry is no reason
// to stop the service, but someone has to learn of it: standard error (the journal under
// systemd) says so once when a folder fails and once when it takes entries again.
std::mutex gFailingLock;
std::vector<std::string> gFailingFolders;

// A full disk takes a short line after it refused a long one: the folder counts as writable
// again only once it has room for more than a few lines, so a nearly full disk is said once,
// not once a line.
constexpr unsigned long long kRoomAgainBytes = 16 * 1024;

bool HasRoom(const std::string& Folder) {
  struct statvfs fs;
  if (::statvfs(Folder.c_str(), &fs) != 0) return true;
  return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kRoomAgainBytes;
}

void ReportLogFolder(const std::string& Folder, bool Written, int Error) {
  std::lock_guard<std::mutex> hold(gFailingLock);
  auto it = std::find(gFailingFolders.begin(), gFailingFolders.end(), Folder);
  const bool failing = it != gFailingFolders.end();
  if (Written == !failing) return;
  if (Written && !HasRoom(Folder)) return;
  if (Written) {
    gFailingFolders.erase(it);
    std::fprintf(stderr, "The log folder %s can be written again\n", Folder.c_str());
  } else {
    gFailingFolders.push_back(Folder);
    std::fprintf(stderr, "The log folder %s cannot be written: %s\n", Folder.c_str(),
                 platform::systemErrorText(Error).c_str());
  }
  std::fflush(stderr);
}

// The log folders whose clean-up failed at its last run: said once when it starts failing and
// once when it deletes what it should again, not once a minute.
std::vector<std::string> gUncleanFolders;

void ReportCleanUp(const std::string& Folder, const std::string& Fault) {
  std::lock_guard<std::mutex> hold(gFailingLock);
  auto it = std::find(gUncleanFolders.begin(), gUncleanFolders.end(), Folder);
  const bool failing = it != gUncleanFolders.end();
  if (Fault.empty() == !failing) return;
  if (Fault.empty()) {
    gUncleanFolders.erase(it);
    std::fprintf(stderr, "The old log files in %s can be deleted again\n", Folder.c_str());
  } else {
    gUncleanFolders.push_back(Folder);
    std::fprintf(stderr, "%s\n", Fault.c_str());
  }
  std::fflush(stderr);
}

}  // namespace

std::string EscapeLogText(const std::string& Text) {
  std::string out;
  out.reserve(Text.size());
  for (unsigned char c : Text) {
    if (IsControl(c)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string FitLogColumn(const std::string& Text, int Width) {
  std::string out;
  int chars = 0;
  size_t i = 0;
  while (i < Text.size() && chars < Width) {
    size_t len = Utf8Length(static_cast<unsigned char>(Text[i]));
    if (i + len > Text.size()) len = Text.size() - i;
    out.append(Text, i, len);
    i += len;
    ++chars;
  }
  out.append(static_cast<size_t>(Width - chars), ' ');
  return out;
}

std::vector<std::string> SplitLogText(const std::string& Text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < Text.size()) {
    size_t crlf = Text.find("\r\n", pos);
    if (crlf != std::string::npos) {
      lines.push_back(Text.substr(pos, crlf - pos));
      pos = crlf + 2;
      continue;
    }
    size_t first = pos, last = Text.size();
    auto blank = [](unsigned char c) { return c == ' ' || IsControl(c); };
    while (first < last && blank(static_cast<unsigned char>(Text[first]))) ++first;
    while (last > first && blank(static_cast<unsigned char>(Text[last - 1]))) --last;
    lines.push_back(Text.substr(first, last - first));
    break;
  }
  return lines;
}

std::string FormatLogLine(const platform::DateTimeParts& Local, const std::string& Service,
                          const std::string& Host, const std::string& Topic,
                          const std::string& Text) {
  char time[32];
  std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", Local.year, Local.month,
                Local.day, Local.hour, Local.minute, Local.second);
  std::string line;
  line.reserve(80 + Text.size());
  line += time;
  line += "  ";
  line += FitLogColumn(EscapeLogText(Service), kLogServiceWidth);
  line += "  ";
  line += FitLogColumn(EscapeLogText(Host), kLogHostWidth);
  line += "  ";
  line += FitLogColumn(EscapeLogText(Topic), kLogTopicWidth);
  line += "  ";
  line += EscapeLogText(Text);
  line += "\r\n";
  return line;
}

std::string LogFileName(const std::string& Prefix, const platform::DateTimeParts& LocalDate) {
  return Prefix + DateDigits(LocalDate) + ".txt";
}

int64_t LocalNowMs() {
  return platform::utcToLocalMs(platform::nowUtcMs());
}

void WriteLogEntry(const TKelvaneLogGate& Gate, int Level, const std::string& Service,
                   const std::string& Host, const std::string& Topic, const std::string& Text,
                   const std::string& Prefix) {
  if (!Gate.Allows(Level, Prefix)) return;
  std::vector<std::string> texts = SplitLogText(Text);
  if (texts.empty()) return;

  // The file is that of the call's date, even when the lines are stamped after midnight.
  std::string path = Gate.LogPath;
  if (path.back() != '/') path += '/';
  path += LogFileName(Prefix, platform::unixMsToParts(LocalNowMs()));

  const bool echo = gEcho.load(std::memory_order_relaxed);
  std::string block;
  const platform::DateTimeParts stamp = platform::unixMsToParts(LocalNowMs());
  for (const std::string& text : texts) block += FormatLogLine(stamp, Service, Host, Topic, text);
  bool written = LogFiles().Append(path, block, Prefix == "s" ? "SERVER" : "CLIENT");
  ReportLogFolder(Gate.LogPath, written, written ? 0 : errno);
  if (!written && !echo) return;
  if (echo) {
    std::string shown;
    for (size_t i = 0; i < block.size(); ++i)
      if (block[i] != '\r') shown += block[i];
    std::lock_guard<std::mutex> lock(gEchoLock);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
  }
}

void WriteLogEntries(const TKelvaneLogGate& Gate, const std::vector<TKelvaneLogEntry>& Entries) {
  std::vector<std::pair<std::string, std::string>> blocks;  // path, lines
  for (const TKelvaneLogEntry& e : Entries) {
    if (!Gate.Allows(e.Level, e.Prefix)) continue;
    const platform::DateTimeParts stamp = platform::unixMsToParts(e.LocalMs);
    std::string path = Gate.LogPath;
    if (path.back() != '/') path += '/';
    path += LogFileName(e.Prefix, stamp);
    auto block =
        std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == path; });
    if (block == blocks.end()) block = blocks.insert(blocks.end(), {path, std::string()});
    for (const std::string& text :
         e.Dump ? SntpDumpLines(*e.Dump, SentTopic(e.Topic)) : SplitLogText(e.Text))
      block->second += FormatLogLine(stamp, e.Service, e.Host, e.Topic, text);
  }
  const bool echo = gEcho.load(std::memory_order_relaxed);
  for (const auto& [path, lines] : blocks) {
    const std::string prefix = path.substr(path.rfind('/') + 1, 1);
    const bool written = LogFiles().Append(path, lines, prefix == "s" ? "SERVER" : "CLIENT");
    ReportLogFolder(Gate.LogPath, written, written ? 0 : errno);
    if (echo) {
      std::string shown;
      for (char c : lines)
        if (c != '\r') shown += c;
      std::lock_guard<std::mutex> lock(gEchoLock);
      std::fwrite(shown.data(), 1, shown.size(), stdout);
      std::fflush(stdout);
    }
  }
}

std::string FormatMsDateTime(platform::TDateTime DateTime) {
  platform::DateTimeParts p = platform::unixMsToParts(platform::dateTimeToUnixMs(DateTime));
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.04d-%.02d-%.02d %.02d:%.02d:%.02d,%.03d", p.year, p.month,
                p.day, p.hour, p.minute, p.second, p.millisecond);
  return buf;
}

namespace {

// A timestamp of a packet as the dump shows it: a zero one (none given) as the moment the
// zero of the NTP timestamp names, not as the zero of a date-time value a day before.
std::string StampText(platform::TDateTime Stamp) {
  return Stamp == 0 ? std::string("1900-01-01 00:00:00,000") : FormatMsDateTime(Stamp);
}

}  // namespace

std::vector<std::string> SntpDumpLines(const TASntpData& Data, bool Sent) {
  static constexpr const char* kLeap[] = {"No warning", "Last minute has 61 seconds",
                                          "Last minute has 59 seconds", "Alarm Condition"};
  static constexpr const char* kMode[] = {"Unknown", "Symetric active", "Symetric passive",
                                          "Client",  "Server",          "Broadcast"};
  static constexpr const char* kStratum[] = {"Unspecified or unavailable", "Primary reference",
                                             "Secondary reference", "Unknown"};
  auto pick = [](const auto& table, unsigned v, unsigned fallback) {
    return table[v < std::size(table) ? v : fallback];
  };
  auto fmt = [](const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return std::string(buf);
  };
  // The offset and the delay show their low 32 bits, as the dump always has.
  auto low32 = [](int64_t v) {
    return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(v)));
  };
  return {
      std::string("Leap Indicator:      ") + pick(kLeap, Data.LeapIndicator(), 0),
      "NTP/SNTP Version:    " + std::to_string(Data.Version()),
      std::string("Mode:                ") + pick(kMode, Data.Mode(), 0),
      std::string("Stratum:             ") +
          pick(kStratum, static_cast<unsigned>(Data.Stratum()), 3),
      "Poll interval:       " + std::to_string(Data.PollInterval()) + " s",
      "Precision:           " + fmt("%.6f ms", Data.Precision()),
      "Root delay:          " + fmt("%.3f ms", Data.RootDelay()),
      "Root dispersion:     " + fmt("%.3f ms", Data.RootDisp()),
      "Reference ID:        " + Data.RefID(),
      "Reference timestamp: " + StampText(Data.RefTimeStamp()),
      "Init timestamp:      " + StampText(Data.InitTimeStamp()),
      "Originate timestamp: " + StampText(Data.OrigTimeStamp()),
      "Receive timestamp:   " + StampText(Data.RecTimeStamp()),
      "Transmit timestamp:  " + StampText(Data.TransTimeStamp()),
      "Round trip delay:    " + low32(Sent ? 0 : Data.RoundTripDelay()) + " ms",
      "Local clock offset:  " + low32(Sent ? 0 : Data.LocalClockOffset()) + " ms",
  };
}

void ReopenLogFiles() {
  LogFiles().ForgetAll();
}

void SetLogEcho(bool On) {
  gEcho.store(On);
}

int CleanLogFolder(const std::string& Folder, int MaxLogTime, int64_t NowLocalMs) {
  if (MaxLogTime <= 0 || Folder.empty()) return 0;
  platform::DateTimeParts today = platform::unixMsToParts(NowLocalMs);
  today.hour = today.minute = today.second = today.millisecond = 0;
  const std::string cutoff = DateDigits(platform::unixMsToParts(
      platform::partsToUnixMs(today) - static_cast<int64_t>(MaxLogTime) * platform::kMsPerDay));

  const auto cannot = [&](const std::string& what, int error) {
    return "The old log files in " + Folder + " cannot be " + what + ": " +
           platform::systemErrorText(error);
  };
  int dirfd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    // No folder, no old files in it.
    ReportCleanUp(Folder, errno == ENOENT ? std::string() : cannot("looked at", errno));
    return 0;
  }
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ReportCleanUp(Folder, cannot("looked at", errno));
    ::close(dirfd);
    return 0;
  }
  std::string fault;
  int deleted = 0;
  // A listing that stops on a fault (errno set) leaves the files after it: it is said.
  for (errno = 0;; errno = 0) {
    dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0 && fault.empty()) fault = cannot("looked at", errno);
      break;
    }
    std::string name = e->d_name;
    // "c" or "s", eight digits, ".txt", as this log writes them: "C20261201.TXT" is some
    // other program's file.
    if (name.size() != 13) continue;
    if ((name[0] != 'c' && name[0] != 's') || name.compare(9, 4, ".txt") != 0) continue;
    std::string date = name.substr(1, 8);
    bool digits = true;
    for (char c : date) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits || date > cutoff) continue;
    struct stat st;
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    // unlink never follows a link, so a file swapped for one meanwhile only loses the link.
    if (::unlinkat(dirfd, e->d_name, 0) == 0)
      ++deleted;
    else if (fault.empty())
      fault = cannot("deleted (" + name + ")", errno);
  }
  ::closedir(dir);
  ReportCleanUp(Folder, fault);
  return deleted;
}

}  // namespace kelvane
