#include "components/hosttools/ANetResourceList.h"

#include <QTimer>
#include <cctype>
#include <unordered_set>

#include "platform/core/paths.h"
#include "platform/core/textfold.h"
#include "platform/flatindex/keyedhash.h"

namespace nr = platform::netres;

namespace {

TANetResourceDisplayType MapDisplayType(int v) {
  switch (v) {
    case 1:
      return nrtDomain;
    case 2:
      return nrtServer;
    case 3:
      return nrtShare;
    case 4:
      return nrtFile;
    case 5:
      return nrtGroup;
    case 6:
      return nrtNetwork;
    case 7:
      return nrtRoot;
    case 8:
      return nrtShareAdmin;
    case 10:
      return nrtTree;
    case 11:
      return nrtNdsContainer;
    default:
      return nrtGeneric;
  }
}

TANetResourceScope MapScope(int v) {
  switch (v) {
    case 2:
      return nrsGlobalNet;
    case 3:
      return nrsRemembered;
    case 4:
      return nrsRecent;
    case 5:
      return nrsContext;
    default:
      return nrsConnected;
  }
}

TANetResourceType MapType(int v) {
  switch (v) {
    case 0:
      return nrdAny;
    case 1:
      return nrdDisk;
    case 2:
      return nrdPrint;
    default:
      return nrdUnknown;
  }
}

TANetResourceUsage MapUsage(int v) {
  switch (v) {
    case 1:
      return nruConnectable;
    case 2:
      return nruContainer;
    case 4:
      return nruNoLocalDevice;
    case 8:
      return nruSibling;
    case 16:
      return nruAttached;
    default:
      return nruAll;
  }
}

// The filter value of a display type; false for those never recorded (directories, 9, and
// anything above 11).
bool FilterValue(int displayType, TANetResourceDisplayType& out) {
  if (displayType == 9 || displayType < 0 || displayType > 11) return false;
  out = displayType == 0 ? nrtGeneric : MapDisplayType(displayType);
  return true;
}

}  // namespace

TANetResourceList::TANetResourceList(QObject* Owner) : QObject(Owner), timer_(new QTimer(this)) {
  timer_->setInterval(100);
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { DoTimer(); });
}

TANetResourceList::~TANetResourceList() = default;

void TANetResourceList::SetActive(bool Value) {
  if (Value == active_) return;
  if (Value)
    timer_->start();
  else
    active_ = false;
}

void TANetResourceList::Fail(int code) {
  lastError_ = code;
  lastErrorText_ = platform::systemErrorText(code);
  if (OnError) OnError(this, lastError_, lastErrorText_);
  busy_ = false;
}

void TANetResourceList::DoTimer() {
  timer_->stop();
  busy_ = true;
  lastError_ = 0;
  lastErrorText_.clear();
  walkList_.clear();
  if (OnStart) OnStart(this);
  const int count = Enumerate(nullptr, "");
  if (count > 0) {
    // The names already listed, folded without regard to case: a provider of tens of
    // thousands of shares is merged in one pass, not a walk of the list per resource.
    std::unordered_set<std::string, platform::KeyedHash> known;
    known.reserve(resourceList_.size() + walkList_.size());
    for (const auto& r : resourceList_) known.insert(platform::Folded(r.first));
    for (size_t i = 0; i < walkList_.size() && busy_; ++i)
      if (known.insert(platform::Folded(walkList_[i].first)).second)
        resourceList_.push_back(walkList_[i]);
    active_ = true;
    if (OnChange) OnChange(this);
  }
  busy_ = false;
  if (OnEnd) OnEnd(this);
}

int TANetResourceList::Enumerate(const nr::Resource* Container, const std::string& Path) {
  static const int scopes[] = {nr::kScopeConnected, nr::kScopeContext, nr::kScopeGlobalNet,
                               nr::kScopeRecent, nr::kScopeRemembered};
  const int scope = scopes[Scope];
  int type = 0;
  if (!Type.count(nrdAny)) {
    if (Type.count(nrdDisk)) type += nr::kTypeDisk;
    if (Type.count(nrdPrint)) type += nr::kTypePrint;
  }
  int usage = 0;
  if (Usage.count(nruConnectable)) usage |= 1;
  if (Usage.count(nruContainer)) usage |= 2;
  if (Usage.count(nruNoLocalDevice)) usage |= 4;
  if (Usage.count(nruSibling)) usage |= 8;
  if (Usage.count(nruAttached)) usage |= 0x10;
  if (Usage.count(nruAll)) usage |= nr::kUsageAll;

  std::unique_ptr<nr::Enumeration> handle;
  const int rc = nr::openEnum(scope, type, usage, Container, handle);
  if (rc != 0) {
    Fail(rc);
    return 0;
  }
  int count = 0;
  // Entries are taken a batch at a time, so a level of any length is not copied whole.
  constexpr int kBatch = 256;
  std::vector<nr::Resource> entries;
  while (busy_) {
    const int r = nr::enumResource(*handle, kBatch, entries);
    if (r == nr::kNoMoreItems) break;
    if (r != 0) {
      Fail(r);
      break;
    }
    for (const nr::Resource& e : entries) {
      if (!busy_) break;
      std::string path = Path.empty() ? e.remoteName : Path + "\\" + e.remoteName;
      if (e.displayType == nr::kDisplayShare) {
        // A share's own name, without its server: \\SERVER\DOCS is DOCS.
        std::string name = e.remoteName;
        if (name.compare(0, 2, "\\\\") == 0) {
          name.erase(0, 2);
          const size_t slash = name.find('\\');
          if (slash != std::string::npos) name.erase(0, slash + 1);
        }
        path = Path + "\\" + name;
      }
      TANetResourceDisplayType filter;
      if (FilterValue(e.displayType, filter) &&
          (DisplayType.count(filter) || DisplayType.count(nrtAll))) {
        AddResource(e, path);
        ++count;
      }
      if ((e.usage & nr::kUsageContainer) && busy_) {
        if (OnSearch) OnSearch(this, path);
        count += Enumerate(&e, path);
      }
    }
  }
  nr::closeEnum(handle);
  return count;
}

void TANetResourceList::AddResource(const nr::Resource& Entry, const std::string& Path) {
  auto record = std::make_shared<TANetResourceRecord>();
  record->LocalName = Entry.localName;
  record->RemoteName = Entry.remoteName;
  record->Path = Path;
  record->Comment = Entry.comment;
  record->Provider = Entry.provider;
  record->DisplayType = MapDisplayType(Entry.displayType);
  record->Scope = MapScope(Entry.scope);
  record->Type = MapType(Entry.type);
  record->Usage = MapUsage(Entry.usage);
  walkList_.emplace_back(Entry.remoteName, record);
  if (OnResource) OnResource(this, *record);
}
