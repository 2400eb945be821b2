#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "components/messenger/AIMSwitchboard.h"

class QObject;

// The conversations of one client; it owns them and frees each once its thread has ended
// (on the event loop of the thread that owns Context).
class TAIMSwitchboardList {
 public:
  explicit TAIMSwitchboardList(QObject* Context);
  ~TAIMSwitchboardList();
  TAIMSwitchboardList(const TAIMSwitchboardList&) = delete;
  TAIMSwitchboardList& operator=(const TAIMSwitchboardList&) = delete;

  TAIMSwitchboard* Add(const std::string& Host, int Port, const std::string& Login,
                       const std::string& ScreenName, const std::string& Auth,
                       const std::string& CallId);
  int Count() const;
  TAIMSwitchboard* Items(int Index) const;
  void Clear();

 private:
  void ThreadEnded(TAIMSwitchboard* Board);
  void Remove(TAIMSwitchboard* Board);
  QObject* context_;
  mutable std::mutex lock_;
  std::vector<TAIMSwitchboard*> items_;
};
