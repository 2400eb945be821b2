#pragma once
// The user's contacts as the server lists them, found by name or screen name.
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/messenger/AIMClientContact.h"
#include "platform/flatindex/flatindex.h"

class TAIMClientContactList {
 public:
  TAIMClientContactList() = default;
  ~TAIMClientContactList() = default;
  TAIMClientContactList(const TAIMClientContactList&) = delete;
  TAIMClientContactList& operator=(const TAIMClientContactList&) = delete;
  int Count() const { return static_cast<int>(items_.size()); }
  TAIMClientContact* Items(int Index) const;
  TAIMClientContact* Add(const std::string& Name, const std::string& ScreenName);
  // The first contact whose name or screen name equals Text without regard to case; a
  // server may list tens of thousands, so both names are indexed.
  TAIMClientContact* Find(const std::string& Text) const;

 private:
  friend class TAIMClientContact;
  void ScreenNameChanging(TAIMClientContact* Contact, const std::string& To);
  // The contacts that carry one screen name: the first in list order, and the others
  // (rarely any) in order after it.
  struct ScreenGroup {
    uint32_t first = 0;
    std::unique_ptr<std::set<uint32_t>> others;
  };
  std::deque<TAIMClientContact> store_;  // the contacts, where they stay while listed
  std::vector<TAIMClientContact*> items_;
  platform::FlatIndex byName_;        // folded name -> first contact
  platform::FlatIndex byScreenName_;  // folded screen name (when one is set) -> its group
  std::vector<ScreenGroup> groups_;
  std::vector<uint32_t> freeGroups_;  // groups no screen name uses any more
};
