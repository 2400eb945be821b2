// The file calls of the test program, taken before the sanitizer's and the C library's: each
// is counted while a scenario is armed, and the one the walk names fails instead of running.
#include "tests/harness/failing_call.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace kvtest {
namespace {

// Only the first kRecorded calls of a run are stored in Shared::calls; later calls are still
// counted and can still be failed or looked at.
constexpr int kRecorded = 4096;
// Size of each record's text, terminating zero included; longer descriptions are cut short by
// snprintf.
constexpr int kWhat = 160;

// A fixed-size copy of one counted call, so it can live in the shared mapping without pointing
// into one process's heap.
struct Record {
  int call;
  bool onFolder;
  char what[kWhat];
};

// In memory that forked children share with the process that armed the walk.
struct Shared {
  // Raised by each arming and by each Disarm; a thread counts only while its tGeneration equals
  // this, so Disarm also stops threads that still carry the old number.
  std::atomic<long> generation;
  std::atomic<bool> armed;
  std::atomic<long> count;
  // The 1-based number of the call to fail; 0 never matches because count starts at 1.
  std::atomic<long> failAt;
  std::atomic<int> error;
  std::atomic<bool> fired;
  Record firedCall;
  // The 1-based number of the call before which Look runs; 0 means none.
  std::atomic<long> lookAt;
  std::atomic<bool> looked;
  char lookFault[2048];
  Record calls[kRecorded];
  char clock[kWhat];  // the stage's simulated clock file when the walk was armed
};

// Maps Shared once per process into anonymous shared memory and constructs it there with placement
// new, so a child forked later works on the same counters rather than a copy; the program aborts
// if the mapping fails.
Shared* shared() {
  static Shared* s = [] {
    void* p =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    return new (p) Shared();
  }();
  return s;
}

// The walk this thread's calls belong to; 0 for none.
thread_local long tGeneration = 0;

// A thread counts only when it was given a generation (by arming, or by pthread_create while
// armed) and that generation is still the current armed one.
bool Armed() {
  if (tGeneration == 0) return false;
  Shared* s = shared();
  return s->armed.load() && s->generation.load() == tGeneration;
}

// What a descriptor is: a file or folder (counted), or something else (not).
enum class Target { Other, File, Folder };

// Uses fstat, which is not taken here, so the check itself is never counted; a descriptor fstat
// rejects is treated as Other.
Target TargetOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return Target::Other;
  if (S_ISREG(st.st_mode)) return Target::File;
  if (S_ISDIR(st.st_mode)) return Target::Folder;
  return Target::Other;
}

// Reads the /proc/self/fd link to name the descriptor, cut to kWhat - 1 bytes; when the link
// cannot be read the text is "fd N".
std::string PathOf(int fd) {
  char link[64], path[kWhat];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "fd " + std::to_string(fd);
}

// ENOSPC on an open is injected only when the open creates something; every other pairing is
// allowed when FaultsFor lists the error for that call.
bool Allows(FileCall call, int error, bool creating) {
  if (error == ENOSPC && call == FileCall::Open) return creating;
  for (int e : FaultsFor(call))
    if (e == error) return true;
  return false;
}

// What the walk looks at before call lookAt (copied into forked children with the rest).
std::function<std::string()> gLook;

// Runs the look with the thread's calls not counted, keeping errno.
void Look(Shared* s) {
  // Saves errno and the thread's generation, then zeroes the generation so Armed is false and the
  // look's own file calls are neither counted nor failed; both are put back afterwards.
  const int saved = errno;
  const long generation = tGeneration;
  tGeneration = 0;
  const std::string fault = gLook ? gLook() : std::string();
  tGeneration = generation;
  std::snprintf(s->lookFault, sizeof s->lookFault, "%s", fault.c_str());
  // looked is set only after lookFault holds the text, so a reader that sees it set finds the text
  // in place.
  s->looked = true;
  errno = saved;
}

// Counts one call; true (errno set) when it is the one to fail.
bool Count(FileCall call, bool onFolder, const std::string& what, bool creating = false) {
  Shared* s = shared();
  // The atomic increment gives each call, across threads and forked children, its own number
  // starting at 1.
  const long k = ++s->count;
  Record r{static_cast<int>(call), onFolder, {}};
  std::snprintf(r.what, sizeof r.what, "%s %s", FileCallName(call), what.c_str());
  if (k <= kRecorded) s->calls[k - 1] = r;
  // The look comes before the fail check, so with lookAt equal to k the files are seen as they are
  // just before call k runs; a look-armed walk has failAt 0, so nothing fails.
  if (k == s->lookAt.load()) Look(s);
  if (k != s->failAt.load()) return false;
  const int error = s->error.load();
  // A call that cannot give this error (ENOSPC of an open that makes nothing) runs.
  if (!Allows(call, error, creating)) return false;
  // Only a call that really fails is recorded as fired; when Allows refuses the error, Fired stays
  // false and the run counts as not reaching its fault.
  s->firedCall = r;
  s->fired = true;
  errno = error;
  return true;
}

// The stage's simulated clock (KELVANE_CLOCK and its journal) is the test's, not the
// program's: the machine's clock is no file. Its reads come and go with the time that passed
// (it is read again now and then), so counting them would move every later call's number.
bool StageClock(const char* path) {
  // An empty clock (KELVANE_CLOCK unset when armed) matches nothing; otherwise the match is on
  // prefix, so with clock "/s/clock" a path "/s/clock.journal" is also left uncounted.
  const char* clock = shared()->clock;
  return clock[0] != '\0' && path && std::strncmp(path, clock, std::strlen(clock)) == 0;
}

// Nothing is checked or counted unless armed; a null path is recorded as empty text.
bool FailPath(FileCall call, const char* path, bool creating = false) {
  return Armed() && !StageClock(path) && Count(call, false, path ? path : "", creating);
}

// Atomic so WatchFileCalls may swap the hook while other threads make calls.
std::atomic<FileCallWatch> gWatch{nullptr};

// The watch sees file and folder descriptors even when not armed, but only armed calls are
// counted; sockets, pipes and devices are passed over before either, after one fstat.
bool FailFd(FileCall call, int fd) {
  const FileCallWatch watch = gWatch.load();
  const bool armed = Armed();
  if (!armed && !watch) return false;
  const Target t = TargetOf(fd);
  if (t == Target::Other) return false;
  if (watch) watch(call, fd);
  if (!armed) return false;
  const std::string path = PathOf(fd);
  return !StageClock(path.c_str()) && Count(call, t == Target::Folder, path);
}

// RTLD_NEXT finds the next definition after this one in lookup order (the sanitizer's or the C
// library's); with none there is nothing to call on, so the program aborts.
template <typename F>
F Next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (!f) abort();
  return reinterpret_cast<F>(f);
}

// O_TMPFILE is compared whole because on Linux it includes the O_DIRECTORY bit, so a plain
// O_DIRECTORY open must not count as creating.
bool Creates(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode argument is only passed when the open creates, so it is read only then.
mode_t ModeOf(int flags, va_list args) {
  return Creates(flags) ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

// Made by pthread_create and freed by Started, or by pthread_create when no thread is made; it
// carries the creator's generation to the new thread.
struct Start {
  void* (*routine)(void*);
  void* arg;
  long generation;
};

// Copies and frees the Start before running the routine, then gives the new thread the creator's
// generation so its calls count in the same walk.
void* Started(void* p) {
  Start s = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  tGeneration = s.generation;
  return s.routine(s.arg);
}

}  // namespace

const char* FileCallName(FileCall call) {
  // Indexed by the FileCall value, so the order must follow the enum's: Open maps to "open", List
  // to "readdir".
  static const char* const names[] = {"open",   "read",   "write",    "fsync", "close",
                                      "rename", "unlink", "truncate", "mkdir", "readdir"};
  return names[static_cast<int>(call)];
}

std::vector<int> FaultsFor(FileCall call) {
  switch (call) {
    case FileCall::Open:
    case FileCall::Write:
    case FileCall::Sync:
      return {EIO, ENOSPC, EINTR};
    case FileCall::Read:
    case FileCall::Close:
    case FileCall::Truncate:
      return {EIO, EINTR};
    case FileCall::Rename:
    case FileCall::Mkdir:
      return {EIO, ENOSPC};
    case FileCall::Unlink:
    case FileCall::List:
      return {EIO};
  }
  // Each enum value returns inside the switch; this covers a value outside the enum.
  return {EIO};
}

void WatchFileCalls(FileCallWatch watch) {
  gWatch = watch;
}

std::string ErrorWords(int error) {
  return std::strerror(error);
}

// Resets the shared counters and results first, then takes a fresh generation for this thread, and
// sets armed last so no call is counted against half-reset state; the clock path is read from the
// environment now and kept for StageClock.
ArmedCalls::ArmedCalls(long failAt, int error) {
  Shared* s = shared();
  s->count = 0;
  s->failAt = failAt;
  s->error = error;
  s->fired = false;
  s->lookAt = 0;
  s->looked = false;
  s->lookFault[0] = '\0';
  // Cleared so a look left by an earlier look-armed walk never runs in a fail-armed one.
  gLook = nullptr;
  const char* clock = getenv("KELVANE_CLOCK");
  std::snprintf(s->clock, sizeof s->clock, "%s", clock ? clock : "");
  tGeneration = ++s->generation;
  s->armed = true;
  armed_ = true;
}

// The delegated constructor arms with failAt 0, so nothing fails; the look and lookAt are set once
// armed.
ArmedCalls::ArmedCalls(long lookAt, std::function<std::string()> look) : ArmedCalls() {
  gLook = std::move(look);
  shared()->lookAt = lookAt;
}

std::string ArmedCalls::LookFault() const {
  return shared()->lookFault;
}

bool ArmedCalls::Looked() const {
  return shared()->looked.load();
}

ArmedCalls::~ArmedCalls() {
  Disarm();
}

// Does nothing a second time through armed_, so the destructor after an explicit Disarm is
// harmless; raising the generation stops every thread and child of this walk from counting, not
// just the caller.
void ArmedCalls::Disarm() {
  if (!armed_) return;
  Shared* s = shared();
  s->armed = false;
  s->lookAt = 0;
  ++s->generation;
  tGeneration = 0;
  armed_ = false;
}

long ArmedCalls::Count() const {
  return shared()->count.load();
}

bool ArmedCalls::Fired() const {
  return shared()->fired.load();
}

// Read only after Fired returns true, as CheckRun does.
FileCallRecord ArmedCalls::FiredCall() const {
  const Record& r = shared()->firedCall;
  return {static_cast<FileCall>(r.call), r.onFolder, r.what};
}

std::vector<FileCallRecord> ArmedCalls::Calls() const {
  std::vector<FileCallRecord> out;
  // Calls past kRecorded were counted but not stored, so the list stops there.
  const long n = std::min<long>(Count(), kRecorded);
  for (long i = 0; i < n; ++i) {
    const Record& r = shared()->calls[i];
    out.push_back({static_cast<FileCall>(r.call), r.onFolder, r.what});
  }
  return out;
}

}  // namespace kvtest

using kvtest::FailFd;
using kvtest::FailPath;
using kvtest::FileCall;

// ---- the calls, each ahead of the one it stands for

namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);

int OpenThrough(const char* name, const char* path, int flags, mode_t mode) {
  // The open is counted, and possibly failed, before the real call; Creates decides whether ENOSPC
  // may be injected.
  if (FailPath(FileCall::Open, path, kvtest::Creates(flags))) return -1;
  static const OpenFn open = kvtest::Next<OpenFn>("open");
  static const OpenFn open64 = kvtest::Next<OpenFn>("open64");
  // The name picks the real function: "open" has its terminator at index 4, "open64" has '6'
  // there.
  return (name[4] ? open64 : open)(path, flags, mode);
}

int OpenAtThrough(const char* name, int dir, const char* path, int flags, mode_t mode) {
  if (FailPath(FileCall::Open, path, kvtest::Creates(flags))) return -1;
  static const OpenAtFn openat = kvtest::Next<OpenAtFn>("openat");
  static const OpenAtFn openat64 = kvtest::Next<OpenAtFn>("openat64");
  // Likewise "openat" ends at index 6, while "openat64" has '6' there.
  return (name[6] ? openat64 : openat)(dir, path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kvtest::ModeOf(flags, args);
  va_end(args);
  return OpenThrough("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kvtest::ModeOf(flags, args);
  va_end(args);
  return OpenThrough("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kvtest::ModeOf(flags, args);
  va_end(args);
  return OpenAtThrough("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = kvtest::ModeOf(flags, args);
  va_end(args);
  return OpenAtThrough("openat64", dir, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  // creat is an open with these flags, so it is counted as one and handed to the real open.
  return OpenThrough("open", path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int creat64(const char* path, mode_t mode) {
  return OpenThrough("open64", path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

// The C library opens a temporary file inside itself: the call is taken whole.
int mkostemp(char* tmpl, int flags) {
  // The template path is what is recorded, since the final name is chosen inside the C library.
  if (FailPath(FileCall::Open, tmpl, true)) return -1;
  static const auto real = kvtest::Next<int (*)(char*, int)>("mkostemp");
  return real(tmpl, flags);
}

int mkstemp(char* tmpl) {
  if (FailPath(FileCall::Open, tmpl, true)) return -1;
  static const auto real = kvtest::Next<int (*)(char*)>("mkstemp");
  return real(tmpl);
}

int mkstemps(char* tmpl, int suffix) {
  if (FailPath(FileCall::Open, tmpl, true)) return -1;
  static const auto real = kvtest::Next<int (*)(char*, int)>("mkstemps");
  return real(tmpl, suffix);
}

int mkostemps(char* tmpl, int suffix, int flags) {
  if (FailPath(FileCall::Open, tmpl, true)) return -1;
  static const auto real = kvtest::Next<int (*)(char*, int, int)>("mkostemps");
  return real(tmpl, suffix, flags);
}

// A folder's listing read further (getdents, inside the C library) fails as a read does.
struct dirent* readdir(DIR* dir) {
  // The descriptor from dirfd is checked, so a listing counts as a call on a folder.
  if (FailFd(FileCall::List, dirfd(dir))) return nullptr;
  static const auto real = kvtest::Next<struct dirent* (*)(DIR*)>("readdir");
  return real(dir);
}
struct dirent64* readdir64(DIR* dir) {
  if (FailFd(FileCall::List, dirfd(dir))) return nullptr;
  static const auto real = kvtest::Next<struct dirent64* (*)(DIR*)>("readdir64");
  return real(dir);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (FailFd(FileCall::Read, fd)) return -1;
  static const auto real = kvtest::Next<ssize_t (*)(int, void*, size_t)>("read");
  return real(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (FailFd(FileCall::Read, fd)) return -1;
  static const auto real = kvtest::Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  if (FailFd(FileCall::Read, fd)) return -1;
  static const auto real = kvtest::Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return real(fd, buf, n, at);
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (FailFd(FileCall::Write, fd)) return -1;
  static const auto real = kvtest::Next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (FailFd(FileCall::Write, fd)) return -1;
  static const auto real = kvtest::Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  if (FailFd(FileCall::Write, fd)) return -1;
  static const auto real = kvtest::Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return real(fd, buf, n, at);
}

int fsync(int fd) {
  if (FailFd(FileCall::Sync, fd)) return -1;
  static const auto real = kvtest::Next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (FailFd(FileCall::Sync, fd)) return -1;
  static const auto real = kvtest::Next<int (*)(int)>("fdatasync");
  return real(fd);
}

// A close that fails has let go of the descriptor all the same, as Linux's does.
int close(int fd) {
  // Checked before the real close, while the descriptor can still be stat'ed and named; the
  // injected errno is saved because the real close may overwrite it.
  const bool fail = FailFd(FileCall::Close, fd);
  const int error = errno;
  static const auto real = kvtest::Next<int (*)(int)>("close");
  // The real close always runs, so the descriptor is released even when the call reports failure.
  const int rc = real(fd);
  if (!fail) return rc;
  errno = error;
  return -1;
}

int ftruncate(int fd, off_t size) {
  if (FailFd(FileCall::Truncate, fd)) return -1;
  static const auto real = kvtest::Next<int (*)(int, off_t)>("ftruncate");
  return real(fd, size);
}

int ftruncate64(int fd, off64_t size) {
  if (FailFd(FileCall::Truncate, fd)) return -1;
  static const auto real = kvtest::Next<int (*)(int, off64_t)>("ftruncate64");
  return real(fd, size);
}

int rename(const char* from, const char* to) {
  // A rename is counted under its destination path only.
  if (FailPath(FileCall::Rename, to)) return -1;
  static const auto real = kvtest::Next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  if (FailPath(FileCall::Rename, to)) return -1;
  static const auto real = kvtest::Next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  if (FailPath(FileCall::Rename, to)) return -1;
  static const auto real =
      kvtest::Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  if (FailPath(FileCall::Unlink, path)) return -1;
  static const auto real = kvtest::Next<int (*)(const char*)>("unlink");
  return real(path);
}

// The C library's remove unlinks inside itself: the call is taken whole.
int remove(const char* path) {
  if (FailPath(FileCall::Unlink, path)) return -1;
  static const auto real = kvtest::Next<int (*)(const char*)>("remove");
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  if (FailPath(FileCall::Unlink, path)) return -1;
  static const auto real = kvtest::Next<int (*)(int, const char*, int)>("unlinkat");
  return real(dir, path, flags);
}

int mkdir(const char* path, mode_t mode) {
  if (FailPath(FileCall::Mkdir, path, true)) return -1;
  static const auto real = kvtest::Next<int (*)(const char*, mode_t)>("mkdir");
  return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  if (FailPath(FileCall::Mkdir, path, true)) return -1;
  static const auto real = kvtest::Next<int (*)(int, const char*, mode_t)>("mkdirat");
  return real(dir, path, mode);
}

// A thread started by an armed one belongs to the same scenario.
int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*routine)(void*),
                   void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = kvtest::Next<Create>("pthread_create");
  // When not armed the thread starts as asked, and its calls will not count.
  if (!kvtest::Armed()) return real(thread, attr, routine, arg);
  auto* start = new kvtest::Start{routine, arg, kvtest::tGeneration};
  const int rc = real(thread, attr, kvtest::Started, start);
  // With no thread made, Started never runs, so the Start is freed here.
  if (rc != 0) delete start;
  return rc;
}

}  // extern "C"
