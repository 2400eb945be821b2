#pragma once
// The registry's storage: each thread keeps its own SQLite connection to each hive file, so a
// transaction scope groups exactly that thread's accesses, and every call finds the hive as
// other processes last committed it. Creating a hive sets its folder's and file's owner and
// mode; a process that may not write the file gets read access at most.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/statement.h"

namespace platform::hive {

// The root key's row; it exists in every hive, even before the file does.
inline constexpr int64_t kRootKey = 1;

// A failed SQLite call, with its extended result code; cause, when set, says in words why
// (a hive found damaged before a write, say).
struct DbError {
  int code;
  std::string cause = {};
  int sysErrno = 0;  // the system's error behind the code, where SQLite kept it
};
// The error of the connection's last failed call.
DbError dbError(sqlite3* db);

// The words for a failed call's code: the system's "No space left on device" for a write that
// found no space, SQLite's own text otherwise.
std::string causeText(const DbError& e);

// Upper-case folding of a key or value name: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters; other characters and bytes that are not UTF-8 stay as they are.
std::string foldName(std::string_view name);
// "A\\B/C" -> {"A", "B", "C"}; empty parts are dropped.
std::vector<std::string> splitKeyPath(std::string_view path);

std::string hivePath(Hive hive);

// What keeps the hive file at path from being read, in words: "the registry hive F is
// damaged: CAUSE" or "no access to F: CAUSE". Empty when it can be read, and when it does not
// exist yet (an empty hive). Checks the whole file, so it costs a read of it. *damaged, when
// given, is set for the first kind.
std::string problem(const std::string& path, bool* damaged = nullptr);

// Why the hive file at path cannot be written, in words: its problem() when it has one, else
// "cannot write F: CAUSE" (a read-only file system, say), or, for the machine hive outside a
// stage, that its folder is gone: the installation makes that folder, never a program. Empty
// when nothing is known to keep a write out.
std::string writeProblem(Hive hive, const std::string& path);

struct Connection;

enum class Access {
  Read,        // the hive as it is; nothing when it does not exist or cannot be read
  WriteCheck,  // reads that need write access to the hive (opening a key for writing)
  Write,       // writes; the hive and its schema are created when missing
};

// Runs body on the calling thread's connection to the hive. Outside a transaction scope a
// Write runs as one transaction, retried while other processes hold the hive busy (bounded).
// False when the hive does not exist (Read) or this process may not write it (WriteCheck,
// Write); body has not run then. DbError from body or SQLite propagates; a write error inside
// a scope dooms the scope's transaction, a hive that cannot be reached does not.
bool withHive(Hive hive, const std::string& path, Access access,
              const std::function<void(Connection&)>& body);

// The calling thread's transaction scopes on one hive file.
void beginScope(const std::string& path);
// Marks the open transaction (if any) as failed: a write was refused (for cause, when given).
void failScope(const std::string& path, const std::string& cause = "");
// Why the calling thread's last transaction on the hive file failed, in words that name the
// file and the cause ("cannot write F: No space left on device"); empty when it did not or
// nothing is known.
std::string scopeFailure(const std::string& path);
// Ends one scope; the outermost commits when commit is true and nothing failed, else rolls
// back. False when the transaction failed or was rolled back.
bool endScope(const std::string& path, bool commit);

}  // namespace platform::hive
