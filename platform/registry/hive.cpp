#include "platform/registry/hive.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/paths.h"
#include "platform/flatindex/keyedhash.h"
#include "platform/registry/detail/connection.h"
#include "platform/registry/detail/hive_files.h"
#include "platform/registry/detail/inspection.h"
#include "platform/registry/detail/sidecars.h"
#include "platform/registry/detail/thread_hives.h"

namespace platform::hive {
namespace {

using Clock = std::chrono::steady_clock;

// The layout of the tables; 0 is a file that has none yet.
constexpr int kSchemaVersion = 1;

// The write-ahead log is checkpointed once it holds this many pages, and cut back to this
// many bytes when it starts over: a hive of a few dozen KB then needs a few hundred KB of
// free space at most, where SQLite's defaults let the log grow to 4 MB and keep it.
constexpr int kAutoCheckpointPages = 16;
constexpr int kJournalSizeLimit = 64 * 1024;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id),
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL REFERENCES keys(id),
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, NULL, '', '');
PRAGMA user_version = 1;
)sql";

bool isBusy(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isFull(int code) {
  return (code & 0xff) == SQLITE_FULL;
}

// Failures that say this process may not reach the file, not that the file is bad: a hive
// that opens for reading only, or whose folder refuses the shared-memory file every reader
// of a write-ahead log needs, is one this user has no access to.
bool isAccessCode(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_PERM || primary == SQLITE_AUTH ||
         primary == SQLITE_READONLY;
}

// The first column of each row of sql, as text; false (code set) when the query failed.
bool rows(sqlite3* db, const char* sql, std::vector<std::string>& out, int& code) {
  out.clear();
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
  }
  if (rc != SQLITE_DONE) code = sqlite3_extended_errcode(db);
  sqlite3_finalize(s);
  return rc == SQLITE_DONE;
}

}  // namespace

// A failure to reach the file: no access, or no space for the shared-memory file that
// every reader of a write-ahead log needs; neither says anything of the file's contents.
Finding unreachable(int code, const char* file) {
  if (isFull(code) || code == SQLITE_IOERR_SHMSIZE)
    return {"cannot write " + std::string(file ? file : "") + "-shm: " + systemErrorText(ENOSPC),
            true};
  // SQLite's own words ("attempt to write a readonly database") would send a reader looking
  // for a write it never made.
  if ((code & 0xff) == SQLITE_READONLY && file && *file)
    return {"this user may not create or write " + std::string(file) +
                "-shm, which every reader of the hive needs",
            true};
  return {sqlite3_errstr(code), isAccessCode(code)};
}

namespace {

Finding examineOnce(sqlite3* db) {
  int code = SQLITE_OK;
  auto failed = [&] { return unreachable(code, sqlite3_db_filename(db, "main")); };
  std::vector<std::string> version, tables, verdict, root;
  if (!rows(db, "PRAGMA user_version", version, code) ||
      !rows(db, "SELECT count(*) FROM sqlite_master", tables, code))
    return failed();
  if (version.at(0) == "0" && tables.at(0) == "0") return {};
  if (version.at(0) != std::to_string(kSchemaVersion))
    return {"it is not a registry hive", false, true};
  // A database of another program may carry the same version number: its tables tell.
  for (const char* shape : {"SELECT id, parent, name, fold FROM keys WHERE 0",
                            "SELECT id, key, name, fold, type, data FROM vals WHERE 0"}) {
    if (rows(db, shape, tables, code)) continue;
    if ((code & 0xff) == SQLITE_ERROR) return {"it is not a registry hive", false, true};
    return failed();
  }
  if (!rows(db, "PRAGMA quick_check(1)", verdict, code)) return failed();
  if (verdict.empty() || verdict[0] != "ok")
    return {"the database is malformed (" + (verdict.empty() ? "" : verdict[0]) + ")"};
  if (!rows(db, "SELECT 1 FROM keys WHERE id = 1 AND parent IS NULL", root, code)) return failed();
  if (root.empty()) return {"it has no root key"};
  return {};
}

// The errno of the first read of the file or its log that the disk refuses; 0 when both read
// whole.
int refusedRead(const std::string& path) {
  for (const std::string& file : {path, path + "-wal"}) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    char piece[65536];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(fd, piece, sizeof piece, at)) > 0 || (n < 0 && errno == EINTR);)
      at += n > 0 ? n : 0;
    const int error = n < 0 ? errno : 0;
    close(fd);
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

// SQLite takes a read that the disk refused (EIO) for a damaged file ("malformed"): a hive
// found damaged is looked at once more, and where it reads whole now, it is whole; where the
// disk refuses it still, that is what is said, not damage.
Finding examine(sqlite3* db) {
  const Finding first = examineOnce(db);
  if (first.cause.empty() || first.access || first.foreign) return first;
  sqlite3_db_release_memory(db);
  const Finding again = examineOnce(db);
  if (again.cause.empty() || again.access || again.foreign) return again;
  const char* file = sqlite3_db_filename(db, "main");
  if (const int error = file ? refusedRead(file) : 0)
    return {systemErrorText(error), false, false, true};
  return again;
}

std::string damagedText(const std::string& path) {
  return "the registry hive " + path + " is damaged: ";
}

std::string noAccessText(const std::string& path) {
  return "no access to " + path + ": ";
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

namespace {

// The connections this process has open to each hive file (of every thread, the inspections
// of problem() among them): a file SQLite keeps beside a hive may go only once none of them
// is left.
std::mutex openCountLock;
// guarded by openCountLock; the user hives' names come from the account database
std::unordered_map<std::string, int, platform::KeyedHash, std::equal_to<>> openCounts;

}  // namespace

void countOpen(const std::string& path) {
  std::lock_guard<std::mutex> g(openCountLock);
  ++openCounts[path];
}

// One fewer; true when it was this process's last connection to the file.
bool countClosed(const std::string& path) {
  std::lock_guard<std::mutex> g(openCountLock);
  auto it = openCounts.find(path);
  if (it == openCounts.end()) return true;
  if (--it->second > 0) return false;
  openCounts.erase(it);
  return true;
}

// Beside a damaged hive SQLite leaves its log (empty: nothing is written into such a hive)
// and its shared-memory file when the last connection closes, since it may not copy the log
// into the file. They go once no process uses them: every connection to a hive in
// write-ahead mode holds a read lock on the shared-memory file's byte 128 for as long as it
// has the hive open, so a write lock there, taken at once, says that none is left. A log that
// holds anything stays: it may be all that is left of the last saves.
void dropUnusedSidecars(const std::string& hive) {
  const std::string wal = hive + "-wal", shm = hive + "-shm";
  const auto dropEmptyLog = [&] {
    struct stat st {};
    if (lstat(wal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(wal.c_str());
  };
  const int fd = open(shm.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Without it no connection reads the hive through its log.
    if (errno == ENOENT) dropEmptyLog();
    return;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 128;
  lock.l_len = 1;
  if (fcntl(fd, F_SETLK, &lock) == 0) {
    dropEmptyLog();
    unlink(shm.c_str());
  }
  close(fd);
}

namespace {

// The size of a write-ahead log's header: a log no longer than that holds no change.
constexpr off_t kWalHeaderSize = 32;

bool onReadOnlyFileSystem(const std::string& path) {
  struct statvfs fs {};
  return statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
}

// Whether the hive has a log beside it that holds changes.
bool logHoldsChanges(const std::string& path) {
  struct stat st {};
  return lstat((path + "-wal").c_str(), &st) == 0 && st.st_size > kWalHeaderSize;
}

// Why a hive on a read-only file system cannot be read: its log holds changes, and SQLite
// reads them only through a shared-memory file, which cannot be made there. Empty when
// that is not so (no such log, or its shared-memory file is there to read through).
std::string unreadableLog(const std::string& path) {
  if (!onReadOnlyFileSystem(path) || !logHoldsChanges(path) || exists(path + "-shm")) return "";
  return "cannot read " + path + ": its log " + path +
         "-wal holds changes, and reading them needs " + path +
         "-shm, which cannot be made: " + systemErrorText(EROFS);
}

}  // namespace

// How SQLite is to open a hive file: a hive on a read-only file system, with no log beside
// it that holds changes, cannot change while it is read, so it is opened as such: SQLite then
// needs no shared-memory file, which it could not make there. (With both the log and that
// file there, SQLite reads through them.)
std::string openName(const std::string& path, int& flags) {
  if (!onReadOnlyFileSystem(path) || logHoldsChanges(path) ||
      (exists(path + "-wal") && exists(path + "-shm")))
    return path;
  flags |= SQLITE_OPEN_URI;
  std::string uri = "file:";
  for (unsigned char ch : path) {
    if (ch == '%' || ch == '?' || ch == '#' || ch < 0x21 || ch >= 0x7F) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      uri += buf;
    } else {
      uri += static_cast<char>(ch);
    }
  }
  return uri + "?immutable=1";
}

namespace {

// Connections a forked child found in its copy of the parent's thread state: kept
// reachable, never used or closed (see ~Connection).
std::mutex orphanLock;
std::vector<std::unique_ptr<Connection>>* orphans = nullptr;

void orphan(std::unique_ptr<Connection> c) {
  std::lock_guard<std::mutex> g(orphanLock);
  if (!orphans) orphans = new std::vector<std::unique_ptr<Connection>>;
  orphans->push_back(std::move(c));
}

Slot& slotFor(const std::string& path) {
  thread_local ThreadHives hives;
  return hives.slot(path);
}

std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The user a per-user hive belongs to when root runs on someone's behalf (sudo, pkexec).
uid_t invokingUid() {
  for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
    if (const char* v = std::getenv(var); v && *v)
      return static_cast<uid_t>(std::strtoul(v, nullptr, 10));
  }
  return getuid();
}

// Creates the folder and its missing parents; those created get owner (when not -1) and
// the final one mode (parents 0755).
bool makeFolder(const std::string& dir, mode_t mode, uid_t owner, gid_t group) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = parentDir(dir);
  if (parent != dir && !makeFolder(parent, 0755, owner, static_cast<gid_t>(-1))) return false;
  if (mkdir(dir.c_str(), mode & 0777) != 0) return errno == EEXIST;
  if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
    if (chown(dir.c_str(), owner, group) != 0) return false;
  }
  // mkdir's mode passes through the umask, and a change of owner may drop set-group-ID; the
  // hive folder's mode is deliberate.
  chmod(dir.c_str(), mode);
  return true;
}

// Whether dir is a folder its group shares: set-group-ID and writable by the group, as the
// machine hive's folder is made for the group kelvane. Every file made in it (the hive, and
// the -wal and -shm files SQLite makes beside it with the hive's mode) then belongs to that
// group, whichever member made it.
bool sharedFolder(const std::string& dir, gid_t& group) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & (S_ISGID | S_IRWXG)) != (S_ISGID | S_IRWXG)) return false;
  group = st.st_gid;
  return true;
}

// Creates an empty hive file with the owner and mode of its hive before SQLite touches it,
// so it is never readable by anyone else, not even for a moment.
bool createHiveFile(Hive hive, const std::string& path) {
  bool stage = !stageRoot().empty();
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  mode_t dirMode = 0700, fileMode = 0600;
  gid_t shared = 0;
  if (hive == Hive::LocalMachine && sharedFolder(parentDir(path), shared)) {
    // The members of the folder's group share the hive, whoever creates it.
    fileMode = 0660;
    if (geteuid() == 0) group = shared;
  } else if (geteuid() == 0) {
    if (hive == Hive::LocalMachine) {
      // The group is the administrator's to create; without it only root gets in.
      if (struct group* g = getgrnam("kelvane")) {
        owner = 0;
        group = g->gr_gid;
        dirMode = 02770;
        fileMode = 0660;
      }
    } else if (!stage) {
      uid_t user = invokingUid();
      if (user != 0) {
        owner = user;
        if (struct passwd* pw = getpwuid(user)) group = pw->pw_gid;
      }
    }
  }
  std::string dir = parentDir(path);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    // The machine's folder is the installation's to make, with the group's rights; one that
    // is gone was taken away (a purge), and a program that made it again would leave a folder
    // behind that nothing removes.
    if (hive == Hive::LocalMachine && !stage) return false;
    if (!makeFolder(dir, dirMode, owner, group)) return false;
  } else if (!S_ISDIR(st.st_mode)) {
    return false;
  }
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, fileMode);
  if (fd < 0) return errno == EEXIST;
  bool ok = fchmod(fd, fileMode) == 0;
  if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1))
    ok = fchown(fd, owner, group) == 0 && ok;
  close(fd);
  if (!ok) unlink(path.c_str());
  return ok;
}

int schemaVersion(Connection& c) {
  Statement s(c, "PRAGMA user_version");
  return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

int64_t tableCount(Connection& c) {
  Statement s(c, "SELECT count(*) FROM sqlite_master");
  return s.step() ? s.integer(0) : 0;
}

// Turns a new, empty hive file into a hive: write-ahead logging, so readers never wait for
// a writer and a killed writer leaves the last commit whole; then the tables.
void createSchema(Connection& c) {
  {
    Statement mode(c, "PRAGMA journal_mode = WAL");
    while (mode.step()) {
    }
  }
  c.exec("BEGIN IMMEDIATE");
  try {
    if (schemaVersion(c) == 0) c.exec(kSchema);
    c.exec("COMMIT");
  } catch (...) {
    c.execQuietly("ROLLBACK");
    throw;
  }
}

std::unique_ptr<Connection> openConnection(const std::string& path, bool writable) {
  auto c = std::make_unique<Connection>();
  c->file = path;
  c->pid = getpid();
  c->writable = writable;
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_EXRESCODE;
  c->sidecars = std::make_unique<Sidecars>(path);
  const std::string name = writable ? path : openName(path, flags);
  int rc = sqlite3_open_v2(name.c_str(), &c->db, flags, nullptr);
  countOpen(path);
  if (rc != SQLITE_OK) throw DbError{rc, {}, sqlite3_system_errno(c->db)};
  // Where the file does not open for writing, SQLite opens it for reading only and keeps the
  // reason to itself: every write would then fail as "readonly". The open is tried here to
  // learn it; where it opens now (the failure has passed), SQLite is asked once more.
  if (writable && sqlite3_db_readonly(c->db, "main") == 1) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      throw DbError{SQLITE_CANTOPEN, "cannot write " + path + ": " + systemErrorText(errno)};
    close(fd);
    sqlite3_close_v2(c->db);
    c->db = nullptr;
    rc = sqlite3_open_v2(name.c_str(), &c->db, flags, nullptr);
    if (rc != SQLITE_OK) throw DbError{rc};
    if (sqlite3_db_readonly(c->db, "main") == 1)
      throw DbError{SQLITE_READONLY, "cannot write " + path + ": it opens for reading only"};
  }
  sqlite3_busy_timeout(c->db, kBusyTimeoutMs);
  c->exec("PRAGMA foreign_keys = ON");
  // A save must survive a power cut once it has returned, not only a killed process.
  if (writable) {
    c->exec("PRAGMA synchronous = FULL");
    c->exec(("PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit)).c_str());
    c->exec(("PRAGMA wal_autocheckpoint = " + std::to_string(kAutoCheckpointPages)).c_str());
  }
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    c->dev = st.st_dev;
    c->ino = st.st_ino;
  }
  return c;
}

// The slot's connection fit for the access, opened (and the hive created) when needed;
// null when the hive does not exist for a read or may not be written.
Connection* acquire(Slot& slot, Hive hive, const std::string& path, Access access) {
  bool write = access != Access::Read;
  if (slot.conn && slot.conn->pid != getpid()) orphan(std::move(slot.conn));
  if (slot.conn && slot.begun) return (!write || slot.conn->writable) ? slot.conn.get() : nullptr;

  struct stat st {};
  bool exists = stat(path.c_str(), &st) == 0;
  if (slot.conn) {
    // The file may have been removed or replaced since (a new stage, a restored backup).
    bool same = exists && st.st_dev == slot.conn->dev && st.st_ino == slot.conn->ino;
    if (same && (!write || slot.conn->writable)) return slot.conn.get();
    slot.conn.reset();
  }
  if (!exists) {
    if (access != Access::Write) return nullptr;
    if (!createHiveFile(hive, path)) return nullptr;
  }
  bool writable = faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  if (write && !writable) return nullptr;
  if (!writable && faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return nullptr;

  auto c = openConnection(path, writable);
  if (int version = schemaVersion(*c); version != kSchemaVersion) {
    // A hive being created by another process reads as empty until it is complete; one of
    // another layout, or a database of some other program, is left alone rather than
    // rewritten.
    if (version != 0 || access != Access::Write || tableCount(*c) != 0) return nullptr;
    createSchema(*c);
  }
  slot.conn = std::move(c);
  return slot.conn.get();
}

}  // namespace

std::string foldName(std::string_view name) {
  auto upper = [](uint32_t c) -> uint32_t {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
      return c & 1 ? c - 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c : c - 1;
    if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? 0x3A3 : c - 0x20;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
  };
  std::string out;
  out.reserve(name.size());
  const size_t n = name.size();
  auto cont = [&](size_t i) {
    return i < n && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
  };
  for (size_t i = 0; i < n;) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
      ++i;
      continue;
    }
    // Only two-byte sequences hold letters that fold; longer ones are copied whole.
    if ((b & 0xE0) == 0xC0 && cont(i + 1)) {
      uint32_t c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
      if (c >= 0x80) {
        c = upper(c);
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(b);
    ++i;
  }
  return out;
}

std::vector<std::string> splitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string hivePath(Hive hive) {
  return hive == Hive::LocalMachine ? machineHivePath() : userHivePath();
}

std::string problem(const std::string& path, bool* damaged) {
  if (damaged) *damaged = false;
  auto isDamaged = [&](const std::string& cause) {
    if (damaged) *damaged = true;
    return damagedText(path) + cause;
  };
  const std::string noAccess = noAccessText(path);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : noAccess + systemErrorText(errno);
  if (!S_ISREG(st.st_mode)) return isDamaged("it is not a file");
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
    return noAccess + systemErrorText(errno);
  // An empty file is a hive that another process is creating this moment.
  if (st.st_size == 0) return "";
  if (std::string log = unreadableLog(path); !log.empty()) return log;
  const Finding f = Inspection(path).finding();
  if (f.cause.empty()) return "";
  if (f.unreadable) return "cannot read " + path + ": " + f.cause;
  if (f.foreign) {
    // Nothing in it is broken: it is simply not ours, and is refused like a damaged one.
    if (damaged) *damaged = true;
    return path + " is not a registry hive";
  }
  return f.access ? noAccess + f.cause : isDamaged(f.cause);
}

std::string writeProblem(Hive hive, const std::string& path) {
  if (std::string p = problem(path); !p.empty()) return p;
  const auto cannot = [&](int err) { return "cannot write " + path + ": " + systemErrorText(err); };
  if (exists(path))
    return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? "" : cannot(errno);
  const std::string dir = parentDir(path);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    if (hive == Hive::LocalMachine && stageRoot().empty())
      return "the folder " + dir + " does not exist; the installation makes it";
    return cannot(errno);
  }
  return faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0 ? "" : cannot(errno);
}

DbError dbError(sqlite3* db) {
  return {sqlite3_extended_errcode(db), {}, sqlite3_system_errno(db)};
}

std::string causeText(const DbError& e) {
  if (!e.cause.empty()) return e.cause;
  if (isFull(e.code)) return systemErrorText(ENOSPC);
  // SQLite's words say what failed, the system's why. (A log that would not open is opened
  // once more for reading only, and that one's ENOENT is all SQLite keeps.)
  if (e.sysErrno != 0 && !((e.code & 0xff) == SQLITE_CANTOPEN && e.sysErrno == ENOENT))
    return std::string(sqlite3_errstr(e.code)) + " (" + systemErrorText(e.sysErrno) + ")";
  // The shared-memory file that cannot grow is taken for a disk without room.
  if (e.code == SQLITE_IOERR_SHMSIZE) return systemErrorText(ENOSPC);
  return sqlite3_errstr(e.code);
}

namespace {

// Why a commit on the hive file failed, in words that name the file and the system's cause.
std::string commitFailure(sqlite3* db, const std::string& path) {
  const int code = sqlite3_extended_errcode(db);
  int err = isFull(code) ? ENOSPC : sqlite3_system_errno(db);
  if (err == 0 && code == SQLITE_IOERR_SHMSIZE) err = ENOSPC;
  return "cannot write " + path + ": " + (err ? systemErrorText(err) : sqlite3_errstr(code));
}

}  // namespace

bool withHive(Hive hive, const std::string& path, Access access,
              const std::function<void(Connection&)>& body) {
  Slot& slot = slotFor(path);
  const bool write = access != Access::Read;
  if (slot.depth > 0) {
    Connection* c = nullptr;
    try {
      c = acquire(slot, hive, path, access);
    } catch (const DbError&) {
      if (write) slot.doomed = true;
      throw;
    }
    // An open that fails is the caller's to handle (a save skips the key); it leaves the
    // transaction as it is.
    if (!c) return false;
    if (slot.begun && !c->inTransaction()) {
      // SQLite ended the transaction on an error of its own: what was written is gone, and
      // writing on outside the transaction would store half a save. Its error says why.
      slot.doomed = true;
      if (slot.failure.empty()) slot.failure = commitFailure(c->db, path);
    }
    if (slot.doomed && access == Access::Write) throw DbError{SQLITE_ABORT, slot.failure};
    if (!slot.begun) {
      c->exec(write && c->writable ? "BEGIN IMMEDIATE" : "BEGIN");
      slot.begun = true;
    }
    try {
      if (write && !slot.verified) {
        c->verifyForWrite(path);
        slot.verified = true;
      }
      body(*c);
    } catch (const DbError& e) {
      if (write && !slot.verified) slot.doomed = true;
      if (access == Access::Write) slot.doomed = true;
      if (isFull(e.code)) slot.full = true;
      if (slot.doomed && slot.failure.empty())
        slot.failure = e.cause.empty() ? commitFailure(c->db, path) : e.cause;
      throw;
    }
    return true;
  }

  const auto deadline = Clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  bool truncated = false;
  for (int attempt = 0;; ++attempt) {
    Connection* c = nullptr;
    try {
      c = acquire(slot, hive, path, access);
      if (!c) return false;
      if (access == Access::Write) {
        c->exec("BEGIN IMMEDIATE");
        c->verifyForWrite(path);
        body(*c);
        c->exec("COMMIT");
      } else {
        if (write) c->verifyForWrite(path);
        body(*c);
      }
      return true;
    } catch (const DbError& e) {
      if (c && c->inTransaction()) c->execQuietly("ROLLBACK");
      // A write that found no space gets one more try once the log has given its space back.
      if (c && isFull(e.code) && !truncated) {
        truncated = true;
        c->truncateLog();
        continue;
      }
      // SQLite's own wait covers ordinary lock waits; what is left here (a hive being
      // created or recovered by another process) clears within moments.
      if (!isBusy(e.code) || Clock::now() >= deadline) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(1 + attempt, 20)));
    }
  }
}

void failScope(const std::string& path, const std::string& cause) {
  Slot& slot = slotFor(path);
  if (slot.depth <= 0) return;
  slot.doomed = true;
  if (slot.failure.empty()) slot.failure = cause;
}

std::string scopeFailure(const std::string& path) {
  return slotFor(path).failure;
}

void beginScope(const std::string& path) {
  Slot& slot = slotFor(path);
  if (slot.depth++ == 0) slot.failure.clear();
}

bool endScope(const std::string& path, bool commit) {
  Slot& slot = slotFor(path);
  if (slot.depth <= 0) return false;
  if (!commit) slot.doomed = true;
  if (--slot.depth > 0) return !slot.doomed;
  bool ok = !slot.doomed;
  if (slot.begun && slot.conn && slot.conn->pid == getpid()) {
    Connection& c = *slot.conn;
    if (!c.inTransaction()) {
      ok = false;
    } else if (ok) {
      if (sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        ok = false;
        if (slot.failure.empty()) slot.failure = commitFailure(c.db, path);
        if (isFull(sqlite3_extended_errcode(c.db))) slot.full = true;
        if (c.inTransaction()) c.execQuietly("ROLLBACK");
      }
    } else {
      c.execQuietly("ROLLBACK");
    }
    // The save is lost either way; the next one finds the log's space given back.
    if (slot.full) c.truncateLog();
  }
  slot.begun = false;
  slot.doomed = false;
  slot.verified = false;
  slot.full = false;
  return ok;
}

}  // namespace platform::hive
