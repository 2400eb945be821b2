// The walk over every failing call of a row, and the checks after each run.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/harness/failing_call.h"

namespace fs = std::filesystem;

namespace kvtest {
namespace {

// Each file below the row's watched paths, by its name relative to the row's folder.
using Forms = std::map<std::string, std::string>;

// Reads the whole file in binary mode so bytes are compared exactly.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A watched folder expands to every regular file below it, keyed relative to dir, and a path that
// does not exist adds no key, so absence shows as a missing entry; the error_code overloads keep a
// vanished entry from throwing.
Forms FormsOf(const FailingCallRow& row, const std::string& dir) {
  Forms forms;
  std::error_code ec;
  const auto Contents = [&](const fs::path& path) {
    return row.normalize ? row.normalize(kvtest::Contents(path)) : kvtest::Contents(path);
  };
  for (const std::string& name : row.files) {
    const fs::path path = fs::path(dir) / name;
    if (fs::is_directory(path, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(path, ec))
        if (e.is_regular_file(ec))
          forms[fs::relative(e.path(), dir, ec).string()] = Contents(e.path());
    } else if (fs::is_regular_file(path, ec)) {
      forms[name] = Contents(path);
    }
  }
  return forms;
}

// An error removing is ignored (the folder may not exist yet); create_directories throws if the
// folder cannot be made.
void Empty(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
}

// An optional rather than an empty string, so an absent file differs from an empty one.
std::optional<std::string> Lookup(const Forms& forms, const std::string& name) {
  const auto it = forms.find(name);
  if (it == forms.end()) return std::nullopt;
  return it->second;
}

std::string Shown(const std::optional<std::string>& form) {
  return form ? std::to_string(form->size()) + " bytes" : "absent";
}

// The files after a run against their old and new forms; the faults found, one a line.
std::vector<std::string> CompareForms(const FailingCallRow& row, const Forms& before,
                                      const Forms& after, const Forms& now, bool ok) {
  std::vector<std::string> faults;
  // The union of the three maps' keys, so a file present in only one form is still judged.
  std::map<std::string, bool> names;
  for (const Forms* f : {&before, &after, &now})
    for (const auto& [name, text] : *f) names[name] = true;
  for (const auto& [name, unused] : names) {
    const auto old = Lookup(before, name), fresh = Lookup(after, name), seen = Lookup(now, name);
    // Litter is passed over only when the file is in neither the old nor the new form; a watched
    // file matching the litter rule is still checked.
    if (!old && !fresh && row.litter && row.litter(fs::path(name).filename().string())) continue;
    // Two absent optionals compare equal: with old absent, new 10 bytes and the file absent now, a
    // failed run is fine but a run that says it succeeded is a fault.
    if (seen != old && seen != fresh)
      faults.push_back(name + " is neither old (" + Shown(old) + ") nor new (" + Shown(fresh) +
                       "): " + Shown(seen));
    else if (ok && seen != fresh)
      faults.push_back("success said, but " + name + " is in its old form");
  }
  return faults;
}

std::vector<std::string> CheckRun(const FailingCallRow& row, const std::string& dir,
                                  const Forms& before, const Forms& after, const Outcome& outcome,
                                  const ArmedCalls& armed, int error) {
  std::vector<std::string> faults = CompareForms(row, before, after, FormsOf(row, dir), outcome.ok);
  // With no call fired (k beyond this run's calls, or the error refused) the run must succeed.
  if (!armed.Fired()) {
    if (!outcome.ok) faults.push_back("failed though no call failed: " + outcome.text);
  } else if (!outcome.ok) {
    const bool says = row.saysWhy ? row.saysWhy(outcome.text, error, armed.FiredCall().call)
                                  : outcome.text.find(ErrorWords(error)) != std::string::npos;
    if (!says) faults.push_back("the failure does not say why: \"" + outcome.text + "\"");
  } else if (armed.FiredCall().call == FileCall::Sync && !armed.FiredCall().onFolder &&
             error != EINTR && !row.syncMayBeRetried) {
    faults.push_back("success said after the file's sync failed");
  }
  if (row.check)
    if (std::string more = row.check(dir, outcome); !more.empty()) faults.push_back(more);
  return faults;
}

// Disarms as soon as the run returns, so the file reads of the checks that follow are neither
// counted nor failed.
Outcome Run(const FailingCallRow& row, const std::string& dir, ArmedCalls& armed) {
  Outcome outcome = row.run(dir);
  armed.Disarm();
  return outcome;
}

}  // namespace

std::string WalkResult::CallList() const {
  std::string list;
  for (size_t i = 0; i < callRecords.size(); ++i)
    list += std::to_string(i + 1) + " " + callRecords[i].what + "\n";
  return list;
}

namespace {

void WalkKills(const FailingCallRow& row, const std::string& dir, long stride, const Forms& before,
               const Forms& after, WalkResult& result);

// The fault-free run both counts the calls and gives the new forms; if it fails, no fault run is
// tried.
WalkResult Walk(const FailingCallRow& row, const std::string& dir, long stride) {
  WalkResult result;
  Empty(dir);
  row.prepare(dir);
  const Forms before = FormsOf(row, dir);
  Outcome clean;
  {
    ArmedCalls armed;
    clean = Run(row, dir, armed);
    result.calls = armed.Count();
    result.callRecords = armed.Calls();
  }
  if (!clean.ok) {
    result.faults.push_back("the run without a fault failed: " + clean.text);
    return result;
  }
  if (row.check)
    if (std::string more = row.check(dir, clean); !more.empty())
      result.faults.push_back("the run without a fault: " + more);
  const Forms after = FormsOf(row, dir);
  std::vector<long> ks;
  // A stride below 1 is taken as 1; 10 calls with stride 4 give k = 1, 5, 9, then 10 is appended
  // as the last call.
  for (long k = 1; k <= result.calls; k += std::max(stride, 1L)) ks.push_back(k);
  if (!ks.empty() && ks.back() != result.calls) ks.push_back(result.calls);
  for (long k : ks) {
    // Past the recorded calls the kind is not known; the Unlink record gives FaultsFor just EIO
    // for those k.
    const FileCallRecord call = static_cast<size_t>(k) <= result.callRecords.size()
                                    ? result.callRecords[static_cast<size_t>(k - 1)]
                                    : FileCallRecord{FileCall::Unlink, false, "(not recorded)"};
    // Each error is its own run from a freshly prepared folder, so one run's leftovers never reach
    // the next.
    for (int error : FaultsFor(call.call)) {
      Empty(dir);
      row.prepare(dir);
      ArmedCalls armed(k, error);
      const Outcome outcome = Run(row, dir, armed);
      ++result.runs;
      // The call that failed, as this run made it.
      const std::string what = armed.Fired() ? armed.FiredCall().what : call.what + ", not reached";
      for (const std::string& fault : CheckRun(row, dir, before, after, outcome, armed, error))
        result.faults.push_back("call " + std::to_string(k) + " (" + what + ") " +
                                ErrorWords(error) + ": " + fault);
    }
  }
  WalkKills(row, dir, stride, before, after, result);
  return result;
}

// Runs the row again for each k, looking at its files just before call k runs: what a
// process killed there leaves must hold (each watched file old or new, or the row's check).
void WalkKills(const FailingCallRow& row, const std::string& dir, long stride, const Forms& before,
               const Forms& after, WalkResult& result) {
  // With neither a killed check nor watched files there is nothing to look at, so no kill runs are
  // made.
  if (!row.killed && row.files.empty()) return;
  const auto look = [&]() -> std::string {
    if (row.killed) return row.killed(dir);
    std::string faults;
    // ok is false because a killed process has said nothing, so only files neither old nor new are
    // reported.
    for (const std::string& f : CompareForms(row, before, after, FormsOf(row, dir), false))
      faults += (faults.empty() ? "" : "; ") + f;
    return faults;
  };
  // Unlike the fault walk, the last call is not added when the stride passes over it.
  for (long k = 1; k <= result.calls; k += std::max(stride, 1L)) {
    Empty(dir);
    row.prepare(dir);
    ArmedCalls armed(k, look);
    static_cast<void>(Run(row, dir, armed));
    ++result.kills;
    // Looked is false when this run made fewer than k calls, and then nothing is reported.
    if (armed.Looked() && !armed.LookFault().empty()) {
      const size_t i = static_cast<size_t>(k - 1);
      const std::string what = i < result.callRecords.size() ? result.callRecords[i].what : "";
      result.faults.push_back("killed before call " + std::to_string(k) + " (" + what +
                              "): " + armed.LookFault());
    }
  }
}

}  // namespace

WalkResult WalkFailingCalls(const FailingCallRow& row, const std::string& dir, long stride) {
  WalkResult result = Walk(row, dir, stride);
  // done runs once, after every fault and kill run.
  if (row.done) row.done();
  return result;
}
Outcome InThread(const std::function<Outcome()>& f) {
  Outcome o;
  // The thread is made through the pthread_create taken above, so it joins the caller's armed
  // walk; an exception becomes a failed outcome instead of ending the program.
  std::thread([&] {
    try {
      o = f();
    } catch (const std::exception& e) {
      o = FailedWith(e.what());
    }
  }).join();
  return o;
}

Outcome InChild(const std::function<Outcome()>& f) {
  // The outcome comes back through memory both processes share.
  constexpr size_t kText = 4096;
  // One byte for ok, then the text; the memset leaves a zero after at most kText - 1 copied bytes,
  // so the parent's string always ends.
  auto* shared = static_cast<char*>(
      mmap(nullptr, kText + 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) return FailedWith("no shared memory");
  std::memset(shared, 0, kText + 1);
  const pid_t pid = fork();
  // The child keeps the calling thread's generation and the shared counters, so its calls count in
  // the parent's walk.
  if (pid == 0) {
    Outcome o;
    try {
      o = f();
    } catch (const std::exception& e) {
      o = FailedWith(e.what());
    }
    shared[0] = o.ok ? 1 : 0;
    std::strncpy(shared + 1, o.text.c_str(), kText - 1);
    // _exit skips the exit handlers and static destructors of the copied process.
    _exit(0);
  }
  int status = 0;
  // Retries the wait when a signal interrupts it.
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome o;
  // A failed fork, or a child that did not exit normally, is reported as a failure instead of
  // being read from the page.
  if (pid < 0 || !WIFEXITED(status))
    o = FailedWith("the child did not end of itself");
  else
    o = {shared[0] == 1, std::string(shared + 1)};
  munmap(shared, kText + 1);
  return o;
}

}  // namespace kvtest
