/*
 * Copying of one contact and changing its screen name; each change goes through the owning list
 * first, so the list's screen-name index stays in step. The phone-number index is built lazily and
 * is never shared between copies.
 */
#include "components/messenger/AIMClientContact.h"

#include "components/messenger/AIMClientContactList.h"

void TAIMClientContact::SetScreenName(const std::string& v) {
  // The list is told before the field changes, so it can still find the contact's old group by the
  // old name.
  if (owner_) owner_->ScreenNameChanging(this, v);
  screenName_ = v;
}

TAIMClientContact::TAIMClientContact(const TAIMClientContact& Other)
    : Name(Other.Name),
      Presence(Other.Presence),
      Identification(Other.Identification),
      Lists(Other.Lists),
      screenName_(Other.screenName_),
      groups_(Other.groups_),
      phoneNumbers_(Other.phoneNumbers_),
      owner_(Other.owner_),
      index_(Other.index_) {}

TAIMClientContact& TAIMClientContact::operator=(const TAIMClientContact& Other) {
  if (this == &Other) return *this;
  Name = Other.Name;
  Presence = Other.Presence;
  Identification = Other.Identification;
  Lists = Other.Lists;
  screenName_ = Other.screenName_;
  // The copy's index is dropped, not copied; PhoneIndex builds a fresh, empty one on next use.
  phoneIndex_.reset();
  groups_ = Other.groups_;
  phoneNumbers_ = Other.phoneNumbers_;
  owner_ = Other.owner_;
  index_ = Other.index_;
  return *this;
}

TAIMValueIndex& TAIMClientContact::PhoneIndex() {
  if (!phoneIndex_) phoneIndex_ = std::make_unique<TAIMValueIndex>();
  return *phoneIndex_;
}
