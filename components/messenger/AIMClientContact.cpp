#include "components/messenger/AIMClientContact.h"

#include "components/messenger/AIMClientContactList.h"

void TAIMClientContact::SetScreenName(const std::string& v) {
  if (owner_) owner_->ScreenNameChanging(this, v);
  screenName_ = v;
}
