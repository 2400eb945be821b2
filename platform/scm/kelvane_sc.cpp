// kelvane-sc: the operator's service-control tool, like the platform's own.
//   kelvane-sc query NAME        state and process id
//   kelvane-sc start NAME        start and wait (bounded) until it runs
//   kelvane-sc stop NAME         stop and wait (bounded) until it stopped
//   kelvane-sc pause|continue|interrogate NAME
// Exit status 0 on success, 1 on failure (also for a service that is not installed), 2 on
// misuse.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"

using namespace platform::scm;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kelvane-sc query|start|stop|pause|continue|interrogate NAME "
               "[--timeout SECONDS]\n");
  return 2;
}

void printStatus(const std::string& name, const ServiceStatus& s) {
  std::printf("SERVICE_NAME: %s\n", name.c_str());
  std::printf("STATE: %u %s\n", static_cast<unsigned>(s.state), stateName(s.state));
  std::printf("PID: %d\n", s.processId);
  if (s.exitCode) std::printf("EXIT_CODE: %u\n", s.exitCode);
}

int fail(const char* what, const std::string& name, int err) {
  // Where the manager knows which file refused and why, that is the failure's own text.
  std::string cause = err == lastError() ? lastErrorDetail() : "";
  // A service refuses to start on a machine hive it cannot read, and the registration lives
  // there too: that is the cause to act on, whatever code the failure came back with. A
  // refused access is that one fault, said once in the hive's words; another failure is said
  // with its own words first.
  const std::string problem = platform::hiveProblem(platform::Hive::LocalMachine);
  if (cause.empty() && err == error::AccessDenied) cause = problem;
  if (!cause.empty())
    std::fprintf(stderr, "kelvane-sc: %s %s failed: %s\n", what, name.c_str(), cause.c_str());
  else
    std::fprintf(stderr, "kelvane-sc: %s %s failed: %d %s\n", what, name.c_str(), err,
                 errorText(err).c_str());
  // A cause that names the hive's file already is that fault.
  if (!problem.empty() && cause.find(platform::machineHivePath()) == std::string::npos)
    std::fprintf(stderr, "kelvane-sc: %s\n", problem.c_str());
  return 1;
}

using Deadline = std::chrono::steady_clock::time_point;

// Waits while the service shows either state (pending, or not responding); the last status
// read goes to *last.
bool waitWhileEither(ServiceHandle& svc, ServiceState a, ServiceState b, Deadline deadline,
                     ServiceStatus& last) {
  for (;;) {
    if (!svc.queryStatus(last)) return false;
    if (last.state != a && last.state != b) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

struct Command {
  std::string verb, name;
  long timeoutSec = 30;
};

// False on misuse: too few words, an unknown option or a time-out out of range.
bool parseCommand(int argc, char** argv, Command& c) {
  if (argc < 3) return false;
  c.verb = argv[1];
  c.name = argv[2];
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") != 0 || i + 1 >= argc) return false;
    char* end = nullptr;
    c.timeoutSec = std::strtol(argv[++i], &end, 10);
    if (!end || *end || c.timeoutSec <= 0 || c.timeoutSec > 3600) return false;
  }
  return true;
}

// A service database that cannot be read tells nothing of what is installed: its reason is
// the answer, not a "does not exist" that would send the reader looking for another cause.
bool hiveUnreadable(const char* what, const std::string& name) {
  const std::string problem = platform::hiveProblem(platform::Hive::LocalMachine);
  if (problem.empty()) return false;
  std::fprintf(stderr, "kelvane-sc: %s %s failed: %s\n", what, name.c_str(), problem.c_str());
  return true;
}

int query(Manager& mgr, const std::string& name) {
  auto svc = mgr.openService(name, access::QueryStatus);
  if (!svc) {
    int err = lastError();
    // A name no service can have is said as the other verbs say it, not as a refused access.
    if (err != error::ServiceDoesNotExist && err != error::AccessDenied)
      return fail("query", name, err);
    const bool unreadable = err == error::ServiceDoesNotExist && hiveUnreadable("query", name);
    std::printf("SERVICE_NAME: %s\nSTATE: %s\n", name.c_str(),
                unreadable                          ? "UNKNOWN"
                : err == error::ServiceDoesNotExist ? "NOT_INSTALLED"
                                                    : "ACCESS_DENIED");
    return 1;
  }
  ServiceStatus st;
  if (!svc->queryStatus(st)) return fail("query", name, lastError());
  printStatus(svc->name(), st);
  return 0;
}

// A request that changes the service's state: the rights it needs, the control sent, and
// the state it passes through to the one it ends in.
struct Verb {
  const char* name;
  uint32_t right;
  Control control;
  ServiceState pending, target;
};

bool is(const Verb& verb, const char* name) {
  return std::strcmp(verb.name, name) == 0;
}

constexpr Verb kVerbs[] = {
    {"start", access::Start | access::QueryStatus, Control::Interrogate, ServiceState::StartPending,
     ServiceState::Running},
    {"stop", access::Stop | access::QueryStatus, Control::Stop, ServiceState::StopPending,
     ServiceState::Stopped},
    {"pause", access::PauseContinue | access::QueryStatus, Control::Pause,
     ServiceState::PausePending, ServiceState::Paused},
    {"continue", access::PauseContinue | access::QueryStatus, Control::Continue,
     ServiceState::ContinuePending, ServiceState::Running},
    {"interrogate", access::Interrogate | access::QueryStatus, Control::Interrogate,
     ServiceState::Stopped, ServiceState::Stopped},
};

const Verb* findVerb(const std::string& cmd) {
  for (const auto& v : kVerbs)
    if (cmd == v.name) return &v;
  return nullptr;
}

// Sends the verb's request. -1 when the service took it (*queued: it waits in the service's
// socket), else the exit status.
int sendRequest(ServiceHandle& svc, const Verb& verb, const std::string& name, ServiceStatus& st,
                bool& queued) {
  const bool ok = is(verb, "start") ? svc.start() : svc.control(verb.control, &st);
  queued = false;
  if (ok) return -1;
  if (lastError() == error::IoPending && !is(verb, "interrogate")) {
    // The request waits in the service's socket: it is carried out when the service goes
    // on, which may still be within the wait.
    queued = true;
    std::fprintf(stderr,
                 "kelvane-sc: %s is not responding; the %s request was queued and is carried "
                 "out when it responds again\n",
                 svc.name().c_str(), verb.name);
    return -1;
  }
  if (lastError() == error::IoPending) {
    // An interrogation changes nothing and waits for nothing: a service that does not
    // answer it is said to be not responding, as the other requests say.
    std::fprintf(stderr, "kelvane-sc: %s is not responding\n", svc.name().c_str());
    return 1;
  }
  return fail(verb.name, name, lastError());
}

// Waits for the state the request leads to and reports where the service stands.
int awaitTarget(ServiceHandle& svc, const Verb& verb, const std::string& name, bool queued,
                Deadline deadline, ServiceStatus& st) {
  // A service that took the request may still fail to answer a question for a moment (a
  // loaded machine, a debugger's halt): the wait goes on through that to the time-out, and
  // only a service still silent then is reported as such.
  bool settled = waitWhileEither(svc, verb.pending, ServiceState::NotResponding, deadline, st);
  printStatus(svc.name(), st);
  if (queued && st.state == ServiceState::NotResponding) {
    std::fprintf(stderr, "kelvane-sc: %s %s: still not responding; the request stays queued\n",
                 verb.name, svc.name().c_str());
    return 1;
  }
  if (!settled || st.state != verb.target) {
    int err = error::ServiceRequestTimeout;
    if (settled && st.exitCode)
      err = static_cast<int>(st.exitCode);
    else if (settled)
      err = is(verb, "start") ? error::ProcessAborted : error::ServiceCannotAcceptCtrl;
    return fail(verb.name, name, err);
  }
  return 0;
}

int runVerb(Manager& mgr, const Verb& verb, const std::string& name, Deadline deadline) {
  auto svc = mgr.openService(name, verb.right);
  if (!svc) {
    const int err = lastError();
    if (err == error::ServiceDoesNotExist && hiveUnreadable(verb.name, name)) return 1;
    return fail(verb.name, name, err);
  }
  ServiceStatus st;
  bool queued = false;
  if (const int status = sendRequest(*svc, verb, name, st, queued); status >= 0) return status;
  if (is(verb, "interrogate")) {
    printStatus(svc->name(), st);
    return 0;
  }
  return awaitTarget(*svc, verb, name, queued, deadline, st);
}

}  // namespace

int main(int argc, char** argv) {
  Command c;
  if (!parseCommand(argc, argv, c)) return usage();
  // The time-out is that of the whole command: every wait for the service, the request's own
  // among them, ends by then.
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.timeoutSec);
  CallDeadline bounded(deadline);

  auto mgr = Manager::open(ManagerAccess::Connect);
  if (!mgr) {
    std::printf("SERVICE_NAME: %s\nSTATE: ACCESS_DENIED\n", c.name.c_str());
    return fail(c.verb.c_str(), c.name, lastError());
  }
  if (c.verb == "query") return query(*mgr, c.name);
  const Verb* verb = findVerb(c.verb);
  if (!verb) return usage();
  return runVerb(*mgr, *verb, c.name, deadline);
}
