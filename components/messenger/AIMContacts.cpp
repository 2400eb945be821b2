// The messenger's contact list: contacts, groups, phone numbers and the privacy options, as
// the notification server reports them.
#include <algorithm>

#include "components/messenger/AIMClient.h"
#include "components/messenger/AIMClientPrivate.h"

using namespace imtext;

namespace imtext {
bool PresenceOf(const std::string& code, TAIMClientPresence& out);
}

std::string ListValue(const TAStringList& List, const std::string& Name) {
  const std::string prefix = Lower(Name) + "=";
  for (const std::string& line : List)
    if (Lower(line.substr(0, prefix.size())) == prefix) return line.substr(prefix.size());
  return {};
}

void SetListValue(TAStringList& List, const std::string& Name, const std::string& Value) {
  if (ListValue(List, Name).empty()) {
    List.push_back(Name + "=" + Value);
    return;
  }
  const std::string prefix = Lower(Name) + "=";
  for (std::string& line : List)
    if (Lower(line.substr(0, prefix.size())) == prefix) {
      line = line.substr(0, prefix.size()) + Value;
      return;
    }
}

TAIMClientContactList::~TAIMClientContactList() {
  for (TAIMClientContact* c : items_) delete c;
}

TAIMClientContact* TAIMClientContactList::Items(int Index) const {
  return Index >= 0 && Index < Count() ? items_[static_cast<size_t>(Index)] : nullptr;
}

TAIMClientContact* TAIMClientContactList::Add(const std::string& Name,
                                              const std::string& ScreenName) {
  auto* c = new TAIMClientContact;
  c->Name = Name;
  c->SetScreenName(ScreenName);
  items_.push_back(c);
  return c;
}

TAIMClientContact* TAIMClientContactList::Find(const std::string& Text) const {
  const std::string wanted = Lower(Text);
  for (TAIMClientContact* c : items_)
    if (Lower(c->Name) == wanted || Lower(c->ScreenName()) == wanted) return c;
  return nullptr;
}

namespace {

TAIMClientContact* FindOrAdd(TAIMClientContactList& list, const std::string& address,
                             const std::string& name) {
  TAIMClientContact* c = list.Find(address);
  return c ? c : list.Add(address, name);
}

bool ListItem(const std::string& list, TAIMClientListItem& out) {
  static const std::pair<const char*, TAIMClientListItem> items[] = {
      {"FL", icfForward}, {"RL", icfReverse}, {"AL", icfAllowed}, {"BL", icfBlocked}};
  for (const auto& [name, item] : items)
    if (list == name) {
      out = item;
      return true;
    }
  return false;
}

}  // namespace

bool TAIMClient::ContactCommand(const std::string& Command, const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  const auto changed = [this] {
    if (OnContactsChanged) OnContactsChanged(this);
  };
  const auto listDone = [&] {
    if (contactsExpected_ < 1 && groupsExpected_ < 1) changed();
  };
  const auto presenceLine = [&](int status, int address, int name, int id) {
    TAIMClientContact* c = FindOrAdd(contacts_, w(address), UrlDecode(w(name)));
    c->SetScreenName(UrlDecode(w(name)));
    c->Presence = icpOffline;
    TAIMClientPresence p;
    if (PresenceOf(Upper(w(status)), p)) c->Presence = p;
    c->Identification = ClientIdSet(Number(w(id), 0));
    changed();
  };

  if (Command == "ILN") {
    presenceLine(1, 2, 3, 4);
  } else if (Command == "NLN") {
    presenceLine(0, 1, 2, 3);
  } else if (Command == "FLN") {
    if (TAIMClientContact* c = contacts_.Find(w(0))) {
      c->Presence = icpOffline;
      changed();
    }
  } else if (Command == "SYN") {
    CacheVersion = Number(w(1), CacheVersion);
    if (!w(2).empty()) {
      contactsExpected_ = Number(w(2), 0);
      if (!w(3).empty()) groupsExpected_ = Number(w(3), 0);
    }
  } else if (Command == "GTC" || Command == "BLP") {
    const std::string want = Command == "GTC" ? "A" : "AL";
    const TAIMClientOption option = Command == "GTC" ? icoGTCAddToList : icoBLBAllowed;
    if (Upper(w(0)) == want || Upper(w(1)) == want)
      Options.insert(option);
    else
      Options.erase(option);
    if (OnOptionsChanged) OnOptionsChanged(this);
  } else if (Command == "PRP") {
    const std::string name = UrlDecode(w(2)), value = UrlDecode(w(3));
    if (!name.empty() && !value.empty()) {
      CacheVersion = Number(UrlDecode(w(1)), CacheVersion);
      SetListValue(phoneNumbers_, name, value);
      if (OnPhoneNumberChanged) OnPhoneNumberChanged(this, name, value);
    } else {
      SetListValue(phoneNumbers_, Upper(w(0)), UrlDecode(w(1)));
      if (OnPhoneNumberChanged) OnPhoneNumberChanged(this, Upper(w(0)), UrlDecode(w(1)));
    }
  } else if (Command == "BPR") {
    CacheVersion = Number(w(0), CacheVersion);
    TAIMClientContact* c = FindOrAdd(contacts_, Upper(w(1)), "");
    SetListValue(c->PhoneNumbers(), Upper(w(2)), UrlDecode(w(3)));
    changed();
  } else if (Command == "LSG") {
    SetListValue(groups_, w(0), UrlDecode(w(1)));
    --groupsExpected_;
    listDone();
  } else if (Command == "LST") {
    TAIMClientContact* c = FindOrAdd(contacts_, w(0), "");
    c->SetScreenName(UrlDecode(w(1)));
    c->Groups().clear();
    const int lists = Number(w(2), 0);
    if (lists & 1) {
      c->Lists.insert(icfForward);
      const std::string ids = w(3);
      size_t start = 0;
      while (start <= ids.size() && !ids.empty()) {
        const size_t comma = ids.find(',', start);
        c->Groups().push_back(
            ids.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      c->Lists.erase(icfForward);
    }
    const std::pair<int, TAIMClientListItem> bits[] = {
        {2, icfAllowed}, {4, icfBlocked}, {8, icfReverse}};
    for (const auto& [bit, item] : bits)
      if (lists & bit)
        c->Lists.insert(item);
      else
        c->Lists.erase(item);
    --contactsExpected_;
    listDone();
  } else if (Command == "ADD" || Command == "REM") {
    const bool add = Command == "ADD";
    CacheVersion = Number(w(2), CacheVersion);
    TAIMClientContact* c = FindOrAdd(contacts_, w(3), "");
    if (add) c->SetScreenName(UrlDecode(w(4)));
    const std::string group = std::to_string(Number(w(add ? 5 : 4), 99));
    TAIMClientListItem item;
    if (ListItem(Upper(w(1)), item)) {
      auto& groups = c->Groups();
      const auto at = std::find(groups.begin(), groups.end(), group);
      if (add) {
        c->Lists.insert(item);
        if (item == icfForward && at == groups.end()) groups.push_back(group);
      } else {
        c->Lists.erase(item);
        if (item == icfForward && at != groups.end()) groups.erase(at);
      }
    }
    changed();
  } else {
    return false;
  }
  return true;
}
