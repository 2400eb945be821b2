#pragma once
// Where the platform keeps machine state: the registry hives, the runtime folder (service
// control sockets, window endpoints, named mutexes) and the installation folder's variable
// data. KELVANE_ROOT moves all of it into one folder, so a test or a demo stage never
// touches the machine's own state. Every call reads the environment afresh.
//
// Failures: an empty path or a false result (the reason in *error where the call takes
// one); nothing here throws.
//
// A stage's folder and the simulated clock's file (KELVANE_CLOCK) are made absolute when a
// program starts, before main: a relative one would name another place for every process
// that starts in another working folder (a service starts in "/"), and the programs it
// starts inherit the absolute form.
#include <string>

namespace platform {

// KELVANE_ROOT when set (absolute), else empty.
std::string stageRoot();

// Rewrites KELVANE_ROOT and KELVANE_CLOCK in the environment as absolute paths, against the
// working folder. False, with the reason in *error, when a relative one cannot be resolved;
// the variable is then left as it is. Runs by itself at every program's start.
bool makeStagePathsAbsolute(std::string* error = nullptr);
// A path made absolute against the working folder, "." and ".." parts and doubled "/"
// resolved by the text alone (no link is followed); empty when the working folder is unknown.
std::string absolutePath(const std::string& path);

// The machine hive's database: /var/lib/kelvane/machine.db, or $KELVANE_ROOT/machine.db.
std::string machineHivePath();
// The per-user hive: ~/.config/kelvane/user.db of the invoking user (SUDO_USER/PKEXEC_UID
// when run through sudo or pkexec), or $KELVANE_ROOT/user.db.
std::string userHivePath();
// The runtime folder: /run/kelvane, or $KELVANE_ROOT/run. Created on demand (0755), with
// the folders in it that each user's programs use ("mutex", "windows", "mailslot": 1777) and
// "services" (0755), so they exist with their modes whoever comes first.
std::string runtimeDir();
// The runtime folder's path alone, made by nobody: for a look at what is there, which must
// not make the folder again where it has gone (a purge).
std::string runtimeDirPath();
// A folder of the runtime folder (one of those above); empty when it is not there, with the
// reason in *error ("cannot make /run/kelvane/mutex: Permission denied").
std::string runtimeFolder(const char* name, std::string* error = nullptr);
// What is at path, in words for a refusal that names it: "a folder of root's, mode 700",
// "a file of kvother's, mode 644", "a link of root's to /tmp/x" (a link is not followed),
// "nothing".
std::string placeText(const std::string& path);
// How a place of the runtime folder that is not as the installation makes it is made whole:
// "the runtime folder is made whole at every boot, and as root at once with ..."; empty on a
// stage, which the user's own programs make.
std::string runtimeFixText();
// Folder of platform settings outside the hives (/etc/kelvane, or $KELVANE_ROOT/etc).
std::string configDir();

// The log folder an installed system uses when the settings name none: /var/log/kelvane, or
// $KELVANE_ROOT/log on a stage.
std::string installedLogDir();
// Whether folder is the program folder of an installed system: <prefix>/lib/kelvane beside
// <prefix>/share/kelvane, which holds the shipped data. A build tree is none.
bool isInstalledProgramDir(const std::string& folder);
// The default log folder of the installation folder: installedLogDir() for an installed
// system, else the folder's "Log".
std::string defaultLogDir(const std::string& installPath);

// Folder of the running program's file (from /proc/self/exe), without a trailing slash.
std::string programDir();
// Full path of the running program's file.
std::string programPath();

// Creates a folder and its missing parents; true when it exists afterwards.
bool forceDirectories(const std::string& path, unsigned mode = 0755);

// The system's message text for an errno value ("No such file or directory").
std::string systemErrorText(int err);

}  // namespace platform
