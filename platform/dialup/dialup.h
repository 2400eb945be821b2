#pragma once
// Dial-up connections: the phone book of connection profiles, the connections that are up,
// dialling, hanging up and a connection's own address. It hides how the machine dials:
// with pppd a profile is a peer file of /etc/ppp/peers, a connection is a running pppd with
// its interface (known by the pid file pppd writes for it in /run), dialling is pppd with the
// options file of our phone book's profile ("pppd file <phone book>/<name>") and hanging up
// is poff (or pppd's own signal). pppd and poff are looked for in /usr/sbin, /usr/bin, /sbin
// and /bin, never through PATH. Where pppd is not installed the "none" backend stands in: no
// profile exists and nothing can be dialled. KELVANE_ROOT moves the phone book, the pid files
// and the tools into the stage ($KELVANE_ROOT/etc/ppp/peers, $KELVANE_ROOT/run,
// $KELVANE_ROOT/usr/sbin/pppd, ...), so a stage never sees or dials the machine's
// connections.
//
// A password reaches pppd through a pipe (pppd's passwordfd plugin), never on a command
// line, where any user could read it.
//
// Failures: a dial answers its result (error and errorText), a hang-up false; look-ups
// answer empty. Nothing here throws.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialup/dial_backend.h"
#include "platform/dialup/dial_connection.h"
#include "platform/dialup/dial_result.h"

namespace platform::dialup {

// The backend of this machine: pppd where it is installed, else none. Looked up afresh on
// every call, so a package installed while the service runs is found.
std::unique_ptr<DialBackend> openBackend();

// Where the backend looks: the phone book, the folder of pppd's pid files, and a tool
// ("pppd", "poff"): its full path, empty when it is not installed.
std::string phoneBookDir();
std::string pidFileDir();
std::string toolPath(const std::string& name);

// A profile name that may be dialled: a plain file name of the phone book (no folder, no
// option, no blanks or control characters).
bool isValidProfileName(const std::string& name);

// Text of a pppd exit status ("The PPP negotiation failed").
std::string exitStatusText(int status);

}  // namespace platform::dialup
