#pragma once
// The built-in manager's line to a running service process: the manager side (platform/scm)
// asks on it, the service side (platform/service) answers. A service process holds a write
// lock on "<Name>.lock" for as long as it lives and answers on "<Name>.sock" (one
// SOCK_SEQPACKET request and answer per connection), both in the runtime folder's
// "services/". The manager writes "<Name>.pid" when it launches the program, so a program
// that has not taken its lock yet still reads as start-pending.
//
// Files in the runtime folder can be removed under a running service (a wiped /run/kelvane),
// so the service also answers at a second address that no file stands for: a name in the
// abstract namespace of Unix sockets, which exists exactly while the process holds it. A
// request that finds no socket file goes there, and a second instance is refused there. Any
// user may bind a name there first, so a process found there counts as the service only when
// it runs as root or as the asking user.
//
// Failures: ask() says how far a request got (Reach); the other calls answer false, 0 or
// empty. Nothing here throws.
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/unix_socket_address.h"
#include "platform/scm/scm.h"

namespace platform::scm::channel {

std::string servicesDir();  // created when missing
std::string socketPath(const std::string& name);
std::string lockPath(const std::string& name);
std::string pidPath(const std::string& name);

// The service's address in the abstract namespace: its name carries the runtime folder's path,
// the mount namespace and the service's name in lower case, so each stage and each container
// has its own, and every spelling of the service finds it.
void setAbstractAddress(UnixSocketAddress& sa, const std::string& name);
// Whether the process at the other end of a connected socket may be taken for a service: it
// runs as root or as this process's user. Its process id into *pid.
bool trustedPeer(int fd, int* pid = nullptr);
// The process of the service that answers at its abstract address, 0 when none (or only a
// process that cannot be the service holds it).
int abstractHolder(const std::string& name);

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

// The process that holds the service's lock, or else its abstract address; 0 when none.
int lockHolder(const std::string& name);
// The process that holds a write lock on the file at path, from the kernel's table of locks
// (which names a file by device and inode, and which every user may read); 0 when none.
int writeLockHolder(const std::string& path);
// The spelling of a service (names compare case-insensitively) whose process runs now,
// found by its lock, or by its abstract address (the name as given); empty when none runs.
// Lets a running service be found when the service database cannot be read.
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
