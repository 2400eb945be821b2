// The messenger's contact list: contacts, groups, phone numbers and the privacy options, as
// the notification server reports them.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "components/messenger/AIMClient.h"
#include "components/messenger/AIMClientPrivate.h"
#include "platform/textfold.h"

using namespace imtext;

namespace imtext {
bool PresenceOf(const std::string& code, TAIMClientPresence& out);
}

// Returns what follows the first line whose text before "=" matches Name in any case. Example:
// Name "PHONE" makes the prefix "phone=", and "Phone=123" lowered at its start equals it, giving
// "123". Empty when nothing matches.
std::string ListValue(const TAStringList& List, const std::string& Name) {
  const std::string prefix = Lower(Name) + "=";
  for (const std::string& line : List)
    if (Lower(line.substr(0, prefix.size())) == prefix) return line.substr(prefix.size());
  return {};
}

void SetListValue(TAStringList& List, const std::string& Name, const std::string& Value) {
  // An absent name and an empty value both read as empty, so either one appends a fresh line.
  if (ListValue(List, Name).empty()) {
    List.push_back(Name + "=" + Value);
    return;
  }
  const std::string prefix = Lower(Name) + "=";
  for (std::string& line : List)
    if (Lower(line.substr(0, prefix.size())) == prefix) {
      // The line keeps its own spelling of the name: "Phone=123" set to "456" through Name "PHONE"
      // becomes "Phone=456".
      line = line.substr(0, prefix.size()) + Value;
      return;
    }
}

namespace {

// Names fold as Lower folds them, byte by byte; the indexes hash and compare them so,
// without a folded copy of either.
uint32_t FoldedHash(std::string_view s) {
  platform::TextHash h;
  for (char c : s) h.add(platform::FoldByte(c));
  return h.value();
}

// The name of a "name=value" line; lines without "=" have none.
bool NameOfLine(const std::string& line, std::string_view& name) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  name = std::string_view(line).substr(0, eq);
  return true;
}

}  // namespace

// As SetListValue, through an index of the list's lines by folded name. A name holding "="
// is matched the list's way, by a walk.
void SetListValue(TAStringList& List, TAIMValueIndex& Index, const std::string& Name,
                  const std::string& Value) {
  // NameOfLine cuts a name at the first "=", so no indexed name could ever equal a Name that holds
  // one.
  if (Name.find('=') != std::string::npos) {
    SetListValue(List, Name, Value);
    return;
  }
  // Index.hash, when set, replaces FoldedHash both when lines are indexed and when they are looked
  // up.
  const auto hashOf = [&](std::string_view name) {
    return Index.hash ? Index.hash(name) : FoldedHash(name);
  };
  const auto sync = [&] {
    // More indexed lines than the list holds means lines were removed, so the positions are
    // rebuilt from the start.
    if (Index.lines > List.size()) {
      Index.first.clear();
      Index.lines = 0;
    }
    // Index.lines marks how far the list is indexed; only lines appended since then are added.
    // Lines without "=" are skipped but still counted.
    for (; Index.lines < List.size(); ++Index.lines) {
      std::string_view name;
      if (!NameOfLine(List[Index.lines], name)) continue;
      Index.first.insert(hashOf(name), uint32_t(Index.lines), [&](uint32_t item) {
        std::string_view other;
        return NameOfLine(List[item], other) && platform::SameFolded(other, name);
      });
    }
  };
  const uint32_t hash = hashOf(Name);
  // A line of the index whose name no longer hashes as it did means the list changed under
  // it. Another name of the same hash is only a collision: taking it for a change would
  // index the list afresh for every such name.
  bool changed = false;
  const auto lineOf = [&]() -> std::string* {
    const uint32_t at = Index.first.find(hash, [&](uint32_t item) {
      std::string_view name;
      // A stored position past the end, or one on a line that lost its "=", shows the list was
      // shortened or edited since it was indexed.
      if (item >= List.size() || !NameOfLine(List[item], name)) {
        changed = true;
        return false;
      }
      if (platform::SameFolded(name, Name)) return true;
      if (hashOf(name) != hash) changed = true;
      return false;
    });
    return at == platform::FlatIndex::kNone ? nullptr : &List[at];
  };
  sync();
  std::string* line = lineOf();
  // Only a stale entry seen during the lookup forces the full rebuild; a plain miss goes on to
  // append.
  if (!line && changed) {
    // A line changed under the index: index the list afresh.
    Index.first.clear();
    Index.lines = 0;
    sync();
    line = lineOf();
  }
  // A line found with an empty value stays as it is and a new line is appended, as in the
  // unindexed SetListValue; sync then indexes the new line.
  if (!line || line->size() == Name.size() + 1) {
    List.push_back(Name + "=" + Value);
    sync();
    return;
  }
  // The matched name folds byte by byte to Name, so it has Name's length. Example: Name "home"
  // replaces from position 5 of "HOME=1", giving "HOME=" followed by Value.
  line->replace(Name.size() + 1, std::string::npos, Value);
}

// The list is told while screenName_ still holds the old name, which its group lookup needs.
void TAIMClientContact::SetScreenName(const std::string& v) {
  if (owner_) owner_->ScreenNameChanging(this, v);
  screenName_ = v;
}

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
      if (group.first != index) {
        if (group.others) group.others->erase(index);
      } else if (group.others && !group.others->empty()) {
        group.first = *group.others->begin();
        group.others->erase(group.others->begin());
      } else {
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
  if (other < group.first) std::swap(group.first, other);
  group.others->insert(other);
}

TAIMClientContact* TAIMClientContactList::Items(int Index) const {
  return Index >= 0 && Index < Count() ? items_[static_cast<size_t>(Index)] : nullptr;
}

TAIMClientContact* TAIMClientContactList::Add(const std::string& Name,
                                              const std::string& ScreenName) {
  TAIMClientContact* c = &store_.emplace_back();
  c->Name = Name;
  c->owner_ = this;
  c->index_ = items_.size();
  items_.push_back(c);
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

namespace {

// An existing contact keeps its screen name, and name is used only for a new one, so callers that
// have a name set it afterwards.
TAIMClientContact* FindOrAdd(TAIMClientContactList& list, const std::string& address,
                             const std::string& name) {
  TAIMClientContact* c = list.Find(address);
  return c ? c : list.Add(address, name);
}

// Matches the code exactly, so callers pass it upper-cased; any other code leaves out untouched
// and returns false.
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

// Applies one contact command from the server and fires the matching events; false means the
// command is not one of these.
bool TAIMClient::ContactCommand(const std::string& Command, const std::string& Parameters) {
  const auto w = [&](int n) { return GetWord(Parameters, n); };
  const auto changed = [this] {
    if (OnContactsChanged) OnContactsChanged(this);
  };
  const auto listDone = [&] {
    // SYN sets both counters and each LSG or LST lowers one, so the event fires once both run out.
    // If they already stand below one, every list line fires it.
    if (contactsExpected_ < 1 && groupsExpected_ < 1) changed();
  };
  // The arguments are word positions, because ILN carries its fields one word later than NLN. An
  // unknown status leaves the contact offline rather than keeping its earlier presence.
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
    // Only a known contact is set offline; an unknown address changes nothing and fires no event.
    if (TAIMClientContact* c = contacts_.Find(w(0))) {
      c->Presence = icpOffline;
      changed();
    }
  } else if (Command == "SYN") {
    // A version word that is not a number leaves CacheVersion as it was. The counts are read only
    // when present, and the group count only after a contact count.
    CacheVersion = Number(w(1), CacheVersion);
    if (!w(2).empty()) {
      contactsExpected_ = Number(w(2), 0);
      if (!w(3).empty()) groupsExpected_ = Number(w(3), 0);
    }
  } else if (Command == "GTC" || Command == "BLP") {
    const std::string want = Command == "GTC" ? "A" : "AL";
    const TAIMClientOption option = Command == "GTC" ? icoGTCAddToList : icoBLBAllowed;
    // Either of the first two words may carry the value, compared in capitals. GTC turns its
    // option on for "A" and BLP for "AL"; any other value turns it off.
    if (Upper(w(0)) == want || Upper(w(1)) == want)
      Options.insert(option);
    else
      Options.erase(option);
    if (OnOptionsChanged) OnOptionsChanged(this);
  } else if (Command == "PRP") {
    const std::string name = UrlDecode(w(2)), value = UrlDecode(w(3));
    // With a name and value in words 2 and 3, word 1 is the version. Otherwise word 0 is the name,
    // upper-cased, word 1 the value, and the version is not read.
    if (!name.empty() && !value.empty()) {
      CacheVersion = Number(UrlDecode(w(1)), CacheVersion);
      SetListValue(phoneNumbers_, phoneIndex_, name, value);
      if (OnPhoneNumberChanged) OnPhoneNumberChanged(this, name, value);
    } else {
      SetListValue(phoneNumbers_, phoneIndex_, Upper(w(0)), UrlDecode(w(1)));
      if (OnPhoneNumberChanged) OnPhoneNumberChanged(this, Upper(w(0)), UrlDecode(w(1)));
    }
  } else if (Command == "BPR") {
    CacheVersion = Number(w(0), CacheVersion);
    // The address is upper-cased, so a contact created here is stored under the capitalised
    // address; Find still matches it in any case.
    TAIMClientContact* c = FindOrAdd(contacts_, Upper(w(1)), "");
    SetListValue(c->PhoneNumbers(), c->phoneIndex_, Upper(w(2)), UrlDecode(w(3)));
    changed();
  } else if (Command == "LSG") {
    SetListValue(groups_, groupIndex_, w(0), UrlDecode(w(1)));
    --groupsExpected_;
    listDone();
  } else if (Command == "LST") {
    TAIMClientContact* c = FindOrAdd(contacts_, w(0), "");
    c->SetScreenName(UrlDecode(w(1)));
    // The groups are cleared first, so each LST replaces what an earlier one gave.
    c->Groups().clear();
    const int lists = Number(w(2), 0);
    // Word 2 is a bit mask: 1 forward (with group ids in word 3), 2 allowed, 4 blocked, 8 reverse.
    // Example: 9 with ids "0,3" puts the contact on the forward and reverse lists, in groups "0"
    // and "3".
    if (lists & 1) {
      c->Lists.insert(icfForward);
      const std::string ids = w(3);
      size_t start = 0;
      // An empty id list adds no group; otherwise each comma-separated piece is pushed in order,
      // the last one running to the end.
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
    // ADD and REM share the list code, version and address in words 1 to 3. ADD then has the
    // screen name in word 4 and the group in word 5; REM has the group in word 4.
    CacheVersion = Number(w(2), CacheVersion);
    TAIMClientContact* c = FindOrAdd(contacts_, w(3), "");
    if (add) c->SetScreenName(UrlDecode(w(4)));
    // A missing group reads as 99, and the number is written back in plain decimal, so "07"
    // matches a stored "7".
    const std::string group = std::to_string(Number(w(add ? 5 : 4), 99));
    TAIMClientListItem item;
    if (ListItem(Upper(w(1)), item)) {
      auto& groups = c->Groups();
      const auto at = std::find(groups.begin(), groups.end(), group);
      if (add) {
        c->Lists.insert(item);
        // Only the forward list carries groups, and a group already held is not added twice.
        if (item == icfForward && at == groups.end()) groups.push_back(group);
      } else {
        c->Lists.erase(item);
        if (item == icfForward && at != groups.end()) groups.erase(at);
      }
    }
    // The event fires even when the list code is unknown and nothing changed.
    changed();
  } else {
    return false;
  }
  return true;
}
