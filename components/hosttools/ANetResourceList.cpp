/*
 * Walks the resources that the network providers offer, depth first, and keeps those that pass the
 * filters. SetActive(true) only starts the single-shot timer; its tick (DoTimer) clears the last
 * walk, raises OnStart and calls Enumerate from the top. Enumerate opens an enumeration for the
 * chosen scope, type and usage, reads it in batches, records matching entries through AddResource
 * and recurses into each container. When the walk recorded anything, Merge adds the new names to
 * the lasting list and Active turns true. busy_ is shared by every level: Fail clears it and each
 * loop checks it, so one error ends the whole walk.
 */
#include "components/hosttools/ANetResourceList.h"

#include <QTimer>
#include <cctype>

#include "platform/core/paths.h"
#include "platform/core/textfold.h"

namespace nr = platform::netres;

namespace {

// Maps the provider's display type number to the enum as listed; 0, 9 and any other unlisted value
// become nrtGeneric.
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

// Only single flags map to a value; a combination such as 3 (1 | 2) falls to nruAll.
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

// Folding each byte first makes names that differ only in case, such as DOCS and docs, hash alike;
// SameFolded then tells true matches from hash collisions.
uint32_t FoldedHash(std::string_view name) {
  platform::TextHash h;
  for (char c : name) h.add(platform::FoldByte(c));
  return h.value();
}

}  // namespace

// A single-shot 100 ms timer: each SetActive(true) runs one walk, not a repeating one.
TANetResourceList::TANetResourceList(QObject* Owner) : QObject(Owner), timer_(new QTimer(this)) {
  timer_->setInterval(100);
  timer_->setSingleShot(true);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { DoTimer(); });
}

TANetResourceList::~TANetResourceList() = default;

// Turning on starts the timer and leaves active_ false until a walk records something; turning off
// only clears the flag.
void TANetResourceList::SetActive(bool Value) {
  if (Value == active_) return;
  if (Value)
    timer_->start();
  else
    active_ = false;
}

// The code and its system text are stored before OnError, so the handler can also read LastError;
// clearing busy_ stops the loops at every depth of the walk.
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
  // A null container with an empty path starts at the top of the providers' tree.
  const int count = Enumerate(nullptr, "");
  if (count > 0) {
    Merge();
    active_ = true;
    if (OnChange) OnChange(this);
  }
  busy_ = false;
  if (OnEnd) OnEnd(this);
}

// Appends each record of the walk whose name the resource list does not hold yet. The names
// already listed are kept in an index over the list itself, so a provider of tens of
// thousands of shares is merged in one pass, with no copy of a name and nothing rebuilt.
void TANetResourceList::Merge() {
  // A walk ended by Fail leaves busy_ clear, so none of its records are merged.
  for (size_t i = 0; i < walkList_.size() && busy_; ++i) {
    const std::string_view name = walkList_[i].first;
    // next is the position the entry would take, so the index holds positions in resourceList_ and
    // compares names through the list itself.
    const auto next = static_cast<uint32_t>(resourceList_.size());
    const auto same = [&](uint32_t k) {
      return platform::SameFolded(resourceList_[k].first, name);
    };
    if (known_.insert(FoldedHash(name), next, same).second) resourceList_.push_back(walkList_[i]);
  }
}

int TANetResourceList::Enumerate(const nr::Resource* Container, const std::string& Path) {
  static const int scopes[] = {nr::kScopeConnected, nr::kScopeContext, nr::kScopeGlobalNet,
                               nr::kScopeRecent, nr::kScopeRemembered};
  // The table follows the enum's order, nrsConnected first, so Scope indexes it directly.
  const int scope = scopes[Scope];
  int type = 0;
  // With nrdAny in the set, or with neither disk nor print, type stays 0.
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
  // nruAll adds the platform's all-usage mask on top of any single bits.
  if (Usage.count(nruAll)) usage |= nr::kUsageAll;

  std::unique_ptr<nr::Enumeration> handle;
  // A failure to open at any depth ends the whole walk through Fail and counts nothing at this
  // level.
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
    // Running out of entries ends this level normally; any other nonzero result is an error that
    // ends the walk.
    if (r == nr::kNoMoreItems) break;
    if (r != 0) {
      Fail(r);
      break;
    }
    for (nr::Resource& e : entries) {
      if (!busy_) break;
      std::string path;
      if (e.displayType == nr::kDisplayShare) {
        // A share's own name, without its server: \\SERVER\DOCS is DOCS.
        std::string_view name = e.remoteName;
        if (name.substr(0, 2) == "\\\\") {
          name.remove_prefix(2);
          const size_t slash = name.find('\\');
          if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
        }
        // Path \\SRV with share \\SRV\DOCS gives \\SRV\DOCS; at the top, with an empty Path, the
        // result is \DOCS.
        path.reserve(Path.size() + 1 + name.size());
        path.append(Path).append(1, '\\').append(name);
      } else {
        // Path NET with name SRV gives NET\SRV; with an empty Path the name is used alone.
        path = Path.empty() ? e.remoteName : Path + "\\" + e.remoteName;
      }
      // A container is searched whether or not it passed the filters, so a filter for shares still
      // descends through domains and servers.
      const bool container = e.usage & nr::kUsageContainer;
      TANetResourceDisplayType filter;
      if (FilterValue(e.displayType, filter) &&
          (DisplayType.count(filter) || DisplayType.count(nrtAll))) {
        // The entry's texts go to the record; a container's are still needed below.
        if (container)
          AddResource(nr::Resource(e), std::string(path));
        else
          AddResource(std::move(e), std::move(path));
        ++count;
      }
      if (container && busy_) {
        if (OnSearch) OnSearch(this, path);
        // The recursion gets e itself, which still holds its texts because only entries that are
        // not containers were moved out.
        count += Enumerate(&e, path);
      }
    }
  }
  nr::closeEnum(handle);
  return count;
}

// The walk entry's name is a view of the record's own RemoteName, valid as long as the shared
// record lives; OnResource fires for each record as it is found, before any merge.
void TANetResourceList::AddResource(nr::Resource&& Entry, std::string&& Path) {
  auto record = std::make_shared<TANetResourceRecord>();
  record->LocalName = std::move(Entry.localName);
  record->RemoteName = std::move(Entry.remoteName);
  record->Path = std::move(Path);
  record->Comment = std::move(Entry.comment);
  record->Provider = std::move(Entry.provider);
  // The display type goes through MapDisplayType, so 0 becomes nrtGeneric here just as in the
  // filter.
  record->DisplayType = MapDisplayType(Entry.displayType);
  record->Scope = MapScope(Entry.scope);
  record->Type = MapType(Entry.type);
  record->Usage = MapUsage(Entry.usage);
  walkList_.emplace_back(record->RemoteName, record);
  if (OnResource) OnResource(this, *record);
}
