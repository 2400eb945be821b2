/*
 * Keeps the contacts in list order and indexes them twice, by folded name and by folded screen
 * name. Add places a contact and then sets its screen name, which calls back into
 * ScreenNameChanging to move the contact between screen-name groups. Find asks both indexes and
 * takes the earlier match. Each group's first member is the lowest list position carrying that
 * name, which is what lets Find return the first contact in list order.
 */
#include "components/messenger/AIMClientContactList.h"

#include <algorithm>

#include "components/messenger/AIMClientPrivate.h"
#include "platform/core/textfold.h"

using namespace imtext;

void TAIMClientContactList::ScreenNameChanging(TAIMClientContact* Contact, const std::string& To) {
  // A copy of a listed contact is no contact of the list.
  if (Contact->index_ >= items_.size() || items_[Contact->index_] != Contact) return;
  const uint32_t index = uint32_t(Contact->index_);
  // Until the new name is set, each group is known by the name its first contact has now.
  const auto groupOf = [&](const std::string& name) {
    return [&](uint32_t g) {
      return platform::SameFolded(items_[groups_[g].first]->screenName_, name);
    };
  };
  if (!Contact->screenName_.empty()) {
    const std::string& from = Contact->screenName_;
    const uint32_t hash = FoldedHash(from);
    const uint32_t g = byScreenName_.find(hash, groupOf(from));
    if (g != platform::FlatIndex::kNone) {
      ScreenGroup& group = groups_[g];
      // Example: contacts 3 and 7 share a name, so first is 3 and others is {7}. When 7 renames,
      // it just leaves others; when 3 renames, 7 becomes first.
      if (group.first != index) {
        if (group.others) group.others->erase(index);
      } else if (group.others && !group.others->empty()) {
        group.first = *group.others->begin();
        group.others->erase(group.others->begin());
      } else {
        // The last member has left, so the group's slot is emptied and kept for reuse by the next
        // new name.
        byScreenName_.erase(hash, [&](uint32_t item) { return item == g; });
        group = ScreenGroup{};
        freeGroups_.push_back(g);
      }
    }
  }
  if (To.empty()) return;
  const uint32_t hash = FoldedHash(To);
  uint32_t g = byScreenName_.find(hash, groupOf(To));
  if (g == platform::FlatIndex::kNone) {
    if (freeGroups_.empty()) {
      g = uint32_t(groups_.size());
      groups_.emplace_back();
    } else {
      g = freeGroups_.back();
      freeGroups_.pop_back();
    }
    groups_[g].first = index;
    byScreenName_.insert(hash, g, [](uint32_t) { return false; });
    return;
  }
  ScreenGroup& group = groups_[g];
  if (!group.others) group.others = std::make_unique<std::set<uint32_t>>();
  uint32_t other = index;
  // Keeps first the lowest position: adding 2 to a group whose first is 7 makes first 2 and puts 7
  // in others.
  if (other < group.first) std::swap(group.first, other);
  group.others->insert(other);
}

TAIMClientContact* TAIMClientContactList::Items(int Index) const {
  return Index >= 0 && Index < Count() ? items_[static_cast<size_t>(Index)] : nullptr;
}

TAIMClientContact* TAIMClientContactList::Add(const std::string& Name,
                                              const std::string& ScreenName) {
  // A deque keeps earlier elements in place as it grows, so the pointers already in items_ stay
  // valid.
  TAIMClientContact* c = &store_.emplace_back();
  c->Name = Name;
  c->owner_ = this;
  c->index_ = items_.size();
  items_.push_back(c);
  // ScreenNameChanging accepts the contact only once items_ holds it at index_, so this call must
  // follow the push_back to index its screen name.
  c->SetScreenName(ScreenName);
  byName_.insert(FoldedHash(Name), uint32_t(c->index_),
                 [&](uint32_t item) { return platform::SameFolded(items_[item]->Name, Name); });
  return c;
}

TAIMClientContact* TAIMClientContactList::Find(const std::string& Text) const {
  // A contact without a screen name of its own goes by its name, which byName_ holds.
  const uint32_t hash = FoldedHash(Text);
  uint32_t best = byName_.find(
      hash, [&](uint32_t item) { return platform::SameFolded(items_[item]->Name, Text); });
  const uint32_t g = byScreenName_.find(hash, [&](uint32_t item) {
    return platform::SameFolded(items_[groups_[item].first]->screenName_, Text);
  });
  if (g != platform::FlatIndex::kNone) best = std::min(best, groups_[g].first);
  return best < items_.size() ? items_[best] : nullptr;
}
