#pragma once
// One contact of the messenger's list: its address and screen name, groups, phone numbers,
// presence and the lists it is on.
#include <cstddef>
#include <memory>
#include <string>

#include "components/messenger/AIMProtocol.h"
#include "components/messenger/AIMValueIndex.h"

class TAIMClient;
class TAIMClientContactList;

class TAIMClientContact {
 public:
  TAIMClientContact() = default;
  virtual ~TAIMClientContact() = default;
  // A copy is no contact of the list, and brings no index of its phone numbers: one is made
  // again from the numbers when it is first needed.
  TAIMClientContact(const TAIMClientContact& Other);
  TAIMClientContact& operator=(const TAIMClientContact& Other);
  // The contact's address: the list that holds the contact knows it by this, so it is not
  // changed once the contact is in a list.
  std::string Name;
  std::string ScreenName() const { return screenName_.empty() ? Name : screenName_; }
  void SetScreenName(const std::string& v);
  TAStringList& Groups() { return groups_; }
  TAStringList& PhoneNumbers() { return phoneNumbers_; }
  TAIMClientPresence Presence = icpOffline;
  TAIMClientIdSet Identification;
  TAIMClientLists Lists;

 private:
  friend class TAIMClientContactList;
  friend class TAIMClient;
  std::string screenName_;
  // The index of the phone numbers, made with the first of them: most contacts have none, and
  // an index is half a contact's size, which a list of tens of thousands would carry through
  // every cache for nothing.
  TAIMValueIndex& PhoneIndex();
  std::unique_ptr<TAIMValueIndex> phoneIndex_;
  TAStringList groups_, phoneNumbers_;
  TAIMClientContactList* owner_ = nullptr;  // the list that holds it, which indexes its names
  size_t index_ = 0;                        // its place there
};
