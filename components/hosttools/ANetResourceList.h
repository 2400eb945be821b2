#pragma once
// Walks the network resources that the machine's network providers offer (see
// platform/net/netresources.h for what they are on this system), depth first through every
// container, and reports each resource that passes the filters. A walk starts 100 ms after
// Active is set and runs in one piece on the thread that owns the component; the records of
// the last walk and every distinct resource found since creation are kept.
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/hosttools/ANetResourceRecord.h"
#include "platform/flatindex/flatindex.h"
#include "platform/net/netresources.h"

class QTimer;

// Remote name and record, in the order found. A record lives as long as a list holds it; the
// name is the record's own remote name (records are not changed once made, so it stays).
using TANetResourceEntries =
    std::vector<std::pair<std::string_view, std::shared_ptr<const TANetResourceRecord>>>;

class TANetResourceList : public QObject {
 public:
  using TNotifyEvent = std::function<void(TANetResourceList* Sender)>;
  using TResourceEvent =
      std::function<void(TANetResourceList* Sender, const TANetResourceRecord& Data)>;
  using TSearchEvent =
      std::function<void(TANetResourceList* Sender, const std::string& SearchPathA)>;
  using TErrorEvent =
      std::function<void(TANetResourceList* Sender, int ErrorCode, const std::string& ErrorText)>;

  explicit TANetResourceList(QObject* Owner = nullptr);
  ~TANetResourceList() override;

  bool Active() const { return active_; }
  void SetActive(bool Value);
  int LastError() const { return lastError_; }
  const std::string& LastErrorText() const { return lastErrorText_; }
  std::set<TANetResourceType> Type;
  std::set<TANetResourceUsage> Usage;
  TANetResourceScope Scope = nrsConnected;
  std::set<TANetResourceDisplayType> DisplayType;

  // The records of the last walk (a remote name may occur twice), and every distinct
  // resource found since creation.
  const TANetResourceEntries& WalkList() const { return walkList_; }
  const TANetResourceEntries& ResourceList() const { return resourceList_; }

  TNotifyEvent OnChange, OnStart, OnEnd;
  TResourceEvent OnResource;
  TSearchEvent OnSearch;
  TErrorEvent OnError;

 private:
  void DoTimer();
  int Enumerate(const platform::netres::Resource* Container, const std::string& Path);
  void AddResource(platform::netres::Resource&& Entry, std::string&& Path);
  void Merge();
  void Fail(int code);

  bool active_ = false;
  bool busy_ = false;
  int lastError_ = 0;
  std::string lastErrorText_;
  TANetResourceEntries walkList_, resourceList_;
  // The resource list's entries by their remote names, folded without regard to case.
  platform::FlatIndex known_;
  QTimer* timer_;
};
