/*
 * Ties a transaction scope to the hive's file. The constructor opens the scope, and the first of
 * commit, rollback or the destructor ends it; done_ makes the later ones do nothing.
 */
#include "platform/registry/registry_transaction.h"

#include <exception>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace platform {

RegistryTransaction::RegistryTransaction(Hive hive)
    : path_(hive::hivePath(hive)), uncaught_(std::uncaught_exceptions()) {
  hive::beginScope(path_);
}

RegistryTransaction::~RegistryTransaction() {
  // Commits only when no new exception is unwinding since construction; a higher count means the
  // scope ends by an exception, so it rolls back.
  if (!done_) hive::endScope(path_, std::uncaught_exceptions() <= uncaught_);
}

bool RegistryTransaction::commit() {
  if (done_) return false;
  done_ = true;
  const bool ok = hive::endScope(path_, true);
  if (!ok) failure_ = hive::scopeFailure(path_);
  return ok;
}

std::string RegistryTransaction::failure() const {
  return failure_;
}

void RegistryTransaction::rollback() {
  if (done_) return;
  done_ = true;
  hive::endScope(path_, false);
}

}  // namespace platform
