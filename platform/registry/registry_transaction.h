#pragma once
#include <string>

namespace platform {

enum class Hive;

// Groups every access the calling thread makes to the given hive, through any Registry
// object, into one transaction: readers see all of its writes or none, and its reads see one
// snapshot. Other threads keep their own connections and are not part of it; their writes
// wait (bounded) for its end. When the scope's first access is a write-open or a write it
// takes the hive's write lock at once; a scope that starts with reads reads one snapshot and
// a later write fails when another process wrote meanwhile. A failed write inside the scope
// dooms the whole transaction. Nestable; commits when the outermost scope ends normally,
// rolls back when it ends by an exception or rollback() was called.
class RegistryTransaction {
 public:
  explicit RegistryTransaction(Hive hive);
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;
  // Ends this scope now; the outermost one commits. False when the transaction failed
  // (everything rolled back).
  bool commit();
  void rollback();
  // After a commit that failed: why, naming the hive file and the cause ("cannot write F: No
  // space left on device"); empty when it is not known.
  std::string failure() const;

 private:
  std::string path_;
  std::string failure_;
  int uncaught_ = 0;
  bool done_ = false;
};

}  // namespace platform
