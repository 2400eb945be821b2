/*
 * Keeps three structures in step: ids_ and numbers_ share an item number, and index_ maps a
 * case-folded hash to that item, with SameId settling collisions. Add grows all three only when
 * insert reports a new id, Number fills numbers_ from a listing, and NumberOf reads it back.
 */
#include "components/mailtransport/detail/UidlIndex.h"

#include <algorithm>

#include "platform/core/texttrim.h"

namespace mail {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The decimal number of a listing line, as the client reads numbers; 0 when it is none.
int LineNumber(std::string_view text) {
  const std::string t = platform::TrimBlanks(text);
  // Text longer than 9 characters is refused, so v cannot overflow an int (999999999 fits). After
  // blanks are trimmed, " 42" gives 42 and "4x" gives 0.
  if (t.empty() || t.size() > 9) return 0;
  int v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

uint32_t UidlIndex::Hash(std::string_view Id) {
  platform::TextHash h;
  // Each byte is folded to lower case before hashing, so ids that differ only in letter case hash
  // alike and SameId then decides.
  for (const char c : Id) h.add(static_cast<unsigned char>(Lower(c)));
  return h.value();
}

uint32_t UidlIndex::Find(std::string_view Id) const {
  return index_.find(Hash(Id), [&](uint32_t item) { return SameId(ids_[item], Id); });
}

void UidlIndex::Add(std::string_view Id) {
  if (Id.empty()) return;
  // The item offered is the next index of ids_; when insert finds an equal id instead, second is
  // false and nothing is appended, so ids_, numbers_ and index_ grow together or not at all.
  const auto added = index_.insert(Hash(Id), static_cast<uint32_t>(ids_.size()),
                                   [&](uint32_t item) { return SameId(ids_[item], Id); });
  if (!added.second) return;
  ids_.emplace_back(Id);
  numbers_.push_back(0);
}

int UidlIndex::NumberOf(std::string_view Id) const {
  const uint32_t item = Id.empty() ? platform::FlatIndex::kNone : Find(Id);
  return item == platform::FlatIndex::kNone ? 0 : std::max(numbers_[item], 0);
}

void UidlIndex::Number(std::string_view Listing) {
  if (ids_.empty()) return;
  for (size_t start = 0; start < Listing.size();) {
    size_t end = Listing.find('\n', start);
    if (end == std::string_view::npos) end = Listing.size();
    std::string_view line = Listing.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string id = platform::TrimBlanks(line.substr(blank + 1));
    const uint32_t item = id.empty() ? platform::FlatIndex::kNone : Find(id);
    if (item == platform::FlatIndex::kNone) continue;
    // "3 abc" then "5 ABC" makes abc ambiguous, while "3 abc" twice keeps 3.
    const int number = LineNumber(line.substr(0, blank));
    // An id the listing gives two messages names neither: which one is meant is unknown.
    if (numbers_[item] == 0)
      numbers_[item] = number;
    else if (numbers_[item] != number)
      numbers_[item] = kAmbiguous;
  }
}

void UidlIndex::Clear() {
  ids_.clear();
  numbers_.clear();
  index_.clear();
}

}  // namespace mail
