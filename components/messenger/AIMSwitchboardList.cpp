/*
 * Owns every board it adds and frees each one on the event loop of the thread that owns Context.
 * When a board's thread ends, ThreadEnded queues Remove there, and Remove takes the board off the
 * list and deletes it. Clear and the destructor delete whatever is still listed.
 */
#include "components/messenger/AIMSwitchboardList.h"

#include <QMetaObject>
#include <algorithm>

TAIMSwitchboardList::TAIMSwitchboardList(QObject* Context) : context_(Context) {}

TAIMSwitchboardList::~TAIMSwitchboardList() {
  Clear();
}

TAIMSwitchboard* TAIMSwitchboardList::Add(const std::string& Host, int Port,
                                          const std::string& Login, const std::string& ScreenName,
                                          const std::string& Auth, const std::string& CallId) {
  auto* b = new TAIMSwitchboard(Host, Port, Login, ScreenName, Auth, CallId);
  // Runs on the board's own thread, just before that thread returns.
  b->onTerminate_ = [this](TAIMSwitchboard* s) { ThreadEnded(s); };
  std::lock_guard<std::mutex> g(lock_);
  items_.push_back(b);
  return b;
}

int TAIMSwitchboardList::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(items_.size());
}

TAIMSwitchboard* TAIMSwitchboardList::Items(int Index) const {
  std::lock_guard<std::mutex> g(lock_);
  return Index >= 0 && Index < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(Index)]
                                                               : nullptr;
}

void TAIMSwitchboardList::Clear() {
  std::vector<TAIMSwitchboard*> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all.swap(items_);
  }
  // Outside the lock: each destructor waits for its thread, which may be reporting its end.
  for (TAIMSwitchboard* b : all) delete b;
}

void TAIMSwitchboardList::ThreadEnded(TAIMSwitchboard* Board) {
  std::lock_guard<std::mutex> g(lock_);
  // Boards that Clear has already taken are skipped. Without a context a board stays listed until
  // Clear.
  if (std::find(items_.begin(), items_.end(), Board) == items_.end() || !context_) return;
  QMetaObject::invokeMethod(
      context_, [this, Board] { Remove(Board); }, Qt::QueuedConnection);
}

void TAIMSwitchboardList::Remove(TAIMSwitchboard* Board) {
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = std::find(items_.begin(), items_.end(), Board);
    // Clear may have taken and deleted the board after the call was queued, so membership is
    // checked again.
    if (it == items_.end()) return;
    items_.erase(it);
  }
  // The destructor joins a thread that has already reported its end, so the wait is short.
  delete Board;
}
