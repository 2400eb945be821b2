#pragma once
// The failing-call walk: a scenario that stores, overwrites or deletes a user's data is run
// once to count the file calls it makes, then once for every k with the k-th call failing
// (EIO; ENOSPC where the call may need room; EINTR where a signal may interrupt it). After
// every run the walk checks the promise: each file the row watches is whole in its new form
// or untouched in its old one, a run that says it succeeded left every file in its new form,
// and a run that failed says why, in the words of the error that was injected.
//
// The calls are taken where the program makes them: this file defines open, read, pread,
// write, pwrite, fsync, fdatasync, close, rename, unlink, ftruncate, mkdir, readdir and their
// variants (and mkstemp, whose own open stays inside the C library) in the test program
// itself, ahead of the sanitizer's and the C library's, which they call on to. So it needs
// no preloaded library, and the sanitizer stays first. Link the object library
// kv_failingcalls into a test that walks.
//
// Only the scenario's calls count: those of the thread that arms the walk, of the threads it
// starts while armed, and of the processes they fork (the count lives in memory they share);
// and of those, only calls on files and folders, never on sockets, pipes or devices.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

enum class FileCall { Open, Read, Write, Sync, Close, Rename, Unlink, Truncate, Mkdir, List };

const char* FileCallName(FileCall call);
// The errors a call of this kind is failed with in turn.
std::vector<int> FaultsFor(FileCall call);

// Sees every call on a descriptor of a file or folder that the process makes, armed or not,
// before it runs (a test that wants to know which files were synced); null stops it.
using FileCallWatch = void (*)(FileCall call, int fd);
void WatchFileCalls(FileCallWatch watch);

// One call the scenario made: its kind and what it was made on ("write /stage/x.tmp").
struct FileCallRecord {
  FileCall call;
  bool onFolder;  // a descriptor of a folder (its fsync, say), not of a file
  std::string what;
};

// While one lives, the scenario's file calls are counted and recorded, and the one numbered
// failAt (from 1; 0 fails none) fails with error. One at a time.
class ArmedCalls {
 public:
  explicit ArmedCalls(long failAt = 0, int error = 0);
  // Fails nothing: just before call lookAt runs, look is called (its own calls not counted)
  // and what it returns kept for LookFault: the files as a process killed there leaves them.
  ArmedCalls(long lookAt, std::function<std::string()> look);
  ~ArmedCalls();
  ArmedCalls(const ArmedCalls&) = delete;
  ArmedCalls& operator=(const ArmedCalls&) = delete;
  // Ends the counting before the object goes.
  void Disarm();
  long Count() const;
  // The call that was failed, when the run reached it.
  bool Fired() const;
  FileCallRecord FiredCall() const;
  // The calls counted, in order (the first few thousand).
  std::vector<FileCallRecord> Calls() const;
  // What the look at the call named found wrong; empty when it held or was not reached.
  std::string LookFault() const;
  bool Looked() const;

 private:
  bool armed_ = false;
};

// What a scenario made of its run: ok, or a failure in the words it gives its user.
struct Outcome {
  bool ok = false;
  std::string text;
};
inline Outcome Succeeded() {
  return {true, std::string()};
}
inline Outcome FailedWith(std::string text) {
  return {false, std::move(text)};
}

// One path of the program that keeps a user's data, as the walk runs it. Every function gets
// the row's own folder, emptied before each run.
struct FailingCallRow {
  std::string name;
  // Files below the folder (relative names) whose old and new forms are compared byte for
  // byte; a folder stands for every file below it.
  std::vector<std::string> files;
  // Makes the old state: the files as the user had them before the path ran.
  std::function<void(const std::string& dir)> prepare;
  // Runs the path under test: the only part whose calls are counted.
  std::function<Outcome(const std::string& dir)> run;
  // What else must hold after a run (nothing deleted on a peer, the data read back whole);
  // empty when it holds. Optional.
  std::function<std::string(const std::string& dir, const Outcome& outcome)> check;
  // Maps a file's bytes to what is compared, where a run writes what no two runs share (the
  // time of a log line). Optional.
  std::function<std::string(const std::string& bytes)> normalize;
  // Files a failed run may leave beside the data (a temporary file whose removal failed);
  // they are passed over. Optional.
  std::function<bool(const std::string& name)> litter;
  // Whether a failure's text says why (default: it holds the system's words for the error).
  // Optional.
  std::function<bool(const std::string& text, int error, FileCall call)> saysWhy;
  // Called once the walk has ended: lets go of what the row made for its runs (a window,
  // which must go while the application still lives). Optional.
  std::function<void()> done;
  // What must hold of the files at any moment of the run, as a process killed there (a
  // signal, a power cut after the last sync) leaves them; empty when it holds. By default
  // each watched file is old or new (litter passed over); a row with no files and no check
  // here is not walked so. Optional.
  std::function<std::string(const std::string& dir)> killed;
  // The stride of k in `make test` where walking every k takes too long there: every
  // sample-th call (and the last) is failed; `make walk` fails every one.
  long sample = 1;
  // A failed fsync of a file may end in success: the store keeps the data whole elsewhere
  // until a later sync takes (SQLite's checkpoint of its write-ahead log).
  bool syncMayBeRetried = false;
};

struct WalkResult {
  long calls = 0;  // file calls of the run without a fault
  long runs = 0;   // runs with a fault
  long kills = 0;  // runs looked at as killed before one of their calls
  std::vector<std::string> faults;
  // The calls of the run without a fault, a line each.
  std::string CallList() const;
  std::vector<FileCallRecord> callRecords;
};

// Walks the row: every k when stride is 1, else k = 1, 1 + stride, ... and the last call.
WalkResult WalkFailingCalls(const FailingCallRow& row, const std::string& dir, long stride = 1);

// Runs f in a forked child (its calls count as the parent's) and returns its outcome: a
// scenario whose state a process keeps once (a thread's open hives) starts afresh each run.
Outcome InChild(const std::function<Outcome()>& f);

// Runs f on a thread of its own (armed as the caller is) and returns its outcome: state a
// thread keeps once (its open hives) starts afresh, at less cost than a process.
Outcome InThread(const std::function<Outcome()>& f);

// The text an error gives ("Input/output error"): what a failure must say.
std::string ErrorWords(int error);

}  // namespace kvtest
