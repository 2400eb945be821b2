#pragma once
// The built-in manager's line to a running service process: the manager side (platform/scm)
// asks on it, the service side (platform/service) answers. A service process holds a write
// lock on "<Name>.lock" for as long as it lives and answers on "<Name>.sock" (one
// SOCK_SEQPACKET request and answer per connection), both in the runtime folder's
// "services/". The manager writes "<Name>.pid" when it launches the program, so a program
// that has not taken its lock yet still reads as start-pending.
//
// Failures: ask() says how far a request got (Reach); the other calls answer false, 0 or
// empty. Nothing here throws.
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/scm/scm.h"

namespace platform::scm::channel {

std::string servicesDir();  // created when missing
std::string socketPath(const std::string& name);
std::string lockPath(const std::string& name);
std::string pidPath(const std::string& name);

// Requests and answers (text, one packet each).
inline constexpr const char* kQuery = "QUERY";
inline constexpr const char* kControl = "CONTROL";  // followed by a blank and the code
// The control code of a request that is exactly "CONTROL", one blank and a decimal number of
// at most 32 bits as the manager writes it (no sign, no leading zero, no other blank, nothing
// after it); nullopt for anything else.
std::optional<uint32_t> controlCode(const std::string& request);
std::string encodeAnswer(int error, const ServiceStatus& status);
bool decodeAnswer(const std::string& text, int& error, ServiceStatus& status);

// Answered; NoListener: no process takes requests; Timeout: the request could not be handed
// over in time (the process takes no connections); Unanswered: the request was handed over
// but no answer came in time; it waits in the socket, and the process acts on it when it
// goes on.
enum class Reach { Answered, NoListener, Timeout, Unanswered };
// Sends one request to the service's socket and reads the answer within the timeout.
Reach ask(const std::string& name, const std::string& request, int& error, ServiceStatus& status,
          std::chrono::milliseconds timeout);

// The process that holds the service's lock, 0 when none.
int lockHolder(const std::string& name);
// The spelling of a service (names compare case-insensitively) whose process runs now,
// found by its lock alone; empty when none runs. Lets a running service be found when the
// service database cannot be read.
std::string runningService(const std::string& name);
// The process the manager launched last, when it still runs (checked by its start time).
int launchedProcess(const std::string& name);
// Records the process just launched (its id and start time), replacing the record whole;
// false (errno set) when it could not be stored.
[[nodiscard]] bool writeLaunched(const std::string& name, int pid);

// Process start time in clock ticks since boot (field 22 of /proc/<pid>/stat); nullopt when
// the process is gone or a zombie.
std::optional<unsigned long long> processStartTime(int pid);

}  // namespace platform::scm::channel
