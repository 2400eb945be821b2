#pragma once
// Where the platform keeps machine state: the registry hives, the runtime folder (service
// control sockets, window endpoints, named mutexes) and the installation folder's variable
// data. KELVANE_ROOT moves all of it into one folder, so a test or a demo stage never
// touches the machine's own state. Every call reads the environment afresh.
#include <string>

namespace platform {

// KELVANE_ROOT when set, else empty.
std::string stageRoot();

// The machine hive's database: /var/lib/kelvane/machine.db, or $KELVANE_ROOT/machine.db.
std::string machineHivePath();
// The per-user hive: ~/.config/kelvane/user.db of the invoking user (SUDO_USER/PKEXEC_UID
// when run through sudo or pkexec), or $KELVANE_ROOT/user.db.
std::string userHivePath();
// The runtime folder: /run/kelvane, or $KELVANE_ROOT/run. Created on demand (0755 dirs).
std::string runtimeDir();
// Folder of platform settings outside the hives (/etc/kelvane, or $KELVANE_ROOT/etc).
std::string configDir();

// Folder of the running program's file (from /proc/self/exe), without a trailing slash.
std::string programDir();
// Full path of the running program's file.
std::string programPath();

// Creates a folder and its missing parents; true when it exists afterwards.
bool forceDirectories(const std::string& path, unsigned mode = 0755);

// The system's message text for an errno value ("No such file or directory").
std::string systemErrorText(int err);

}  // namespace platform
