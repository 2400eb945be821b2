#pragma once
// What the hive's storage classes share: how a hive file is found whole or damaged, and the
// files SQLite keeps beside it.
#include <sqlite3.h>

#include <string>

namespace platform::hive {

// How long one call waits for other processes' locks before it gives up. A settings save
// takes milliseconds; this only bounds a hang when a peer holds the hive much too long.
inline constexpr int kBusyTimeoutMs = 5000;

// What an open hive file says of itself. Empty cause: a whole registry hive, or one that
// another process is creating this moment (no tables yet).
struct Finding {
  std::string cause;
  bool access = false;   // the cause is one of access, not of the file's contents
  bool foreign = false;  // a sound database, but of another program
  // A read of the file failed (the disk refused it): nothing is known of its contents, and
  // the file is not taken for damaged.
  bool unreadable = false;
};

// A failure to reach the file: no access, or no space for the shared-memory file.
Finding unreachable(int code, const char* file);
// The hive as its readers find it.
Finding examine(sqlite3* db);
// The beginnings of the texts that say a hive is damaged or cannot be reached.
std::string damagedText(const std::string& path);
std::string noAccessText(const std::string& path);
bool exists(const std::string& path);
// The connections this process has open to a hive file; countClosed is true when it closed
// the last one.
void countOpen(const std::string& path);
bool countClosed(const std::string& path);
// Takes away the log and shared-memory file beside a damaged hive once no process uses them.
void dropUnusedSidecars(const std::string& hive);
// How SQLite is to open a hive file; may add to flags.
std::string openName(const std::string& path, int& flags);

}  // namespace platform::hive
