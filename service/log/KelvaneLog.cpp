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
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/paths.h"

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

// Opens the day's file for appending: created when missing, never truncated, never through a
// symbolic link, only when it is a regular file. -1 when that is not possible.
int OpenLogFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0644);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The day files stay open between entries: opening and closing for every line costs more than
// the line when the servers log each request. The path is looked at again at most once a
// second, so a file that was removed, renamed or replaced (a link put in its place, too) is
// left for a fresh one as before. Entries of this process are written one at a time under
// the cache's lock; flock keeps out the other processes.
//
// The descriptors a file needs are kept through a shortage (a flood of connections taking
// every free one): a file let go leaves its descriptor held in reserve until the next file
// opens in its place, so a SIGHUP's reopening and the day's new file find one. Lines that
// could not be written all the same are counted, and the next block that reaches a file of
// the same log starts with a line that says how many.
class OpenLogFiles {
 public:
  ~OpenLogFiles() {
    for (auto& f : files_) ::close(f.fd);
    for (int fd : reserves_) ::close(fd);
  }

  void ForgetAll() {
    std::lock_guard<std::mutex> hold(lock_);
    while (!files_.empty()) Forget(&files_.front());
  }

  // Appends the lines of block (ended by CR LF) to the file at path; host names the log in a
  // line that counts lines lost before ("CLIENT", "SERVER").
  bool Append(const std::string& path, const std::string& block, const std::string& host) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::string log = path.substr(0, path.rfind('/') + 2);  // folder and prefix
    auto lost =
        std::find_if(lost_.begin(), lost_.end(), [&](const auto& l) { return l.first == log; });
    std::string text;
    if (lost != lost_.end())
      text = FormatLogLine(
          platform::unixMsToParts(LocalNowMs()), "", host, "ERR",
          "Lines that could not be written to the log: " + std::to_string(lost->second));
    text += block;
    const auto write = [&](int fd) { return platform::writeAll(fd, text); };
    // A file that was deleted while it was open (its folder removed whole, say) takes the
    // lines and loses them with it: they are written again to the file made anew. Once is
    // enough; a folder removed twice within one write is beyond saving.
    bool gone = false;
    bool ok = WriteOnce(path, write, gone);
    if (ok && gone) ok = WriteOnce(path, write, gone);
    const int error = errno;
    if (ok && lost != lost_.end()) {
      lost_.erase(lost);
    } else if (!ok) {
      const int64_t lines = std::count(block.begin(), block.end(), '\n');
      if (lost != lost_.end()) {
        lost->second += lines;
      } else {
        if (lost_.size() >= kMaxFolders * 2) lost_.erase(lost_.begin());
        lost_.emplace_back(log, lines);
      }
    }
    KeepReserves();
    errno = error;
    return ok;
  }

 private:
  template <typename Write>
  bool WriteOnce(const std::string& path, Write& write, bool& gone) {
    gone = false;
    const int64_t now = platform::monotonicMs();
    Entry* entry = nullptr;
    for (auto& f : files_)
      if (f.path == path) entry = &f;
    if (entry && now - entry->checkedMs >= 1000) {
      struct stat byPath;
      if (::lstat(path.c_str(), &byPath) != 0 || !S_ISREG(byPath.st_mode) ||
          byPath.st_dev != entry->dev || byPath.st_ino != entry->ino) {
        Forget(entry);
        entry = nullptr;
      } else {
        entry->checkedMs = now;
      }
    }
    if (!entry) {
      int fd = Open(path);
      // A folder this log has written to and that was taken away meanwhile is made again:
      // the service made it at its start, and the operator who removed it wants the log,
      // not its silent loss. A folder never written to is not made here.
      const std::string folder = path.substr(0, path.rfind('/'));
      if (fd < 0 && errno == ENOENT &&
          std::find(madeFolders_.begin(), madeFolders_.end(), folder) != madeFolders_.end() &&
          platform::forceDirectories(folder))
        fd = Open(path);
      if (fd < 0) return false;
      if (std::find(madeFolders_.begin(), madeFolders_.end(), folder) == madeFolders_.end()) {
        if (madeFolders_.size() >= kMaxFolders) madeFolders_.erase(madeFolders_.begin());
        madeFolders_.push_back(folder);
      }
      struct stat st;
      ::fstat(fd, &st);
      // A new day's file: the others are done with.
      while (files_.size() >= kMaxOpen) Forget(&files_.front());
      files_.push_back({path, fd, st.st_dev, st.st_ino, now});
      entry = &files_.back();
    }
    while (::flock(entry->fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Under the lock the end of the file is where this block starts: a block that does not
    // fit (a full disk) is cut back to there, so no half line is left for the next one to be
    // glued to.
    const off_t end = ::lseek(entry->fd, 0, SEEK_END);
    bool ok = write(entry->fd);
    if (!ok) {
      const int error = errno;
      struct stat now;
      if (end >= 0 && ::fstat(entry->fd, &now) == 0 && now.st_size > end &&
          ::ftruncate(entry->fd, end) != 0) {
        // Cannot be cut back: end the line instead, so the next one starts on its own.
        (void)!::write(entry->fd, "\r\n", 2);
      }
      errno = error;
    }
    // A file removed (alone or with its folder) while it was open has no name left: what
    // went into it is read by no one.
    struct stat after;
    if (ok && ::fstat(entry->fd, &after) == 0 && after.st_nlink == 0) gone = true;
    ::flock(entry->fd, LOCK_UN);
    if (!ok || gone) {
      const int error = errno;
      Forget(entry);
      errno = error;
    }
    return ok;
  }
  struct Entry {
    std::string path;
    int fd;
    dev_t dev;
    ino_t ino;
    int64_t checkedMs;
  };
  static constexpr size_t kMaxOpen = 2;  // the client's and the server's file of the day
  static constexpr size_t kMaxFolders = 8;

  // Opens a file; in a shortage of descriptors with the one a reserve gives up, and failing
  // that with that of the file open longest (the other day's, at the day's change).
  int Open(const std::string& path) {
    int fd = OpenLogFile(path);
    while (fd < 0 && (errno == EMFILE || errno == ENFILE) &&
           (!reserves_.empty() || !files_.empty())) {
      if (!reserves_.empty()) {
        ::close(reserves_.back());
        reserves_.pop_back();
      } else {
        ::close(files_.front().fd);
        files_.erase(files_.begin());
      }
      fd = OpenLogFile(path);
    }
    return fd;
  }

  // The file is let go; its descriptor stays held as a reserve, pointed at /dev/null where
  // one can be had, so that no removed file is kept for long.
  void Forget(Entry* entry) {
    const int fd = entry->fd;
    files_.erase(files_.begin() + (entry - files_.data()));
    if (files_.size() + reserves_.size() >= kMaxOpen) {
      ::close(fd);
      return;
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::close(fd);
    reserves_.push_back(null >= 0 ? null : fd);
  }

  // As many descriptors held as the files that may be open, open files and reserves alike.
  void KeepReserves() {
    while (files_.size() + reserves_.size() > kMaxOpen && !reserves_.empty()) {
      ::close(reserves_.back());
      reserves_.pop_back();
    }
    while (files_.size() + reserves_.size() < kMaxOpen) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      reserves_.push_back(fd);
    }
  }

  std::mutex lock_;
  std::vector<Entry> files_;
  std::vector<int> reserves_;  // descriptors held for the next files to open
  // Folders written to, the newest last.
  std::vector<std::string> madeFolders_;
  // Lines that could not be written, by folder and prefix of their log.
  std::vector<std::pair<std::string, int64_t>> lost_;
};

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

}  // namespace

bool TKelvaneLogGate::Allows(int Level, const std::string& Prefix) const {
  if (!LogMode || LogPath.empty()) return false;
  const bool server = Prefix == "s";
  switch (Level) {
    case 1:
      return server ? ServerError : ClientError;
    case 2:
      return server ? ServerRequest : ClientRequest;
    case 4:
      return server ? ServerDetail : ClientDetail;
    default:
      return true;
  }
}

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
      std::string("Stratum:             ") + pick(kStratum, Data.Stratum(), 3),
      "Poll interval:       " + std::to_string(Data.PollInterval()) + " s",
      "Precision:           " + fmt("%.6f ms", Data.Precision()),
      "Root delay:          " + fmt("%.3f ms", Data.RootDelay()),
      "Root dispersion:     " + fmt("%.3f ms", Data.RootDisp()),
      "Reference ID:        " + Data.RefID(),
      "Reference timestamp: " + FormatMsDateTime(Data.RefTimeStamp()),
      "Init timestamp:      " + FormatMsDateTime(Data.InitTimeStamp()),
      "Originate timestamp: " + FormatMsDateTime(Data.OrigTimeStamp()),
      "Receive timestamp:   " + FormatMsDateTime(Data.RecTimeStamp()),
      "Transmit timestamp:  " + FormatMsDateTime(Data.TransTimeStamp()),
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

  int dirfd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return 0;
  DIR* dir = ::fdopendir(dirfd);
  if (!dir) {
    ::close(dirfd);
    return 0;
  }
  int deleted = 0;
  while (dirent* e = ::readdir(dir)) {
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
    if (::unlinkat(dirfd, e->d_name, 0) == 0) ++deleted;
  }
  ::closedir(dir);
  return deleted;
}

}  // namespace kelvane
