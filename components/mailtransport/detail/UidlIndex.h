#pragma once
// Unique ids of POP3 messages (RFC 1939's UIDL), compared as the client always has: without
// regard to the case of ASCII letters. A set of ids, each with the message number a UIDL
// listing gives it, found through a keyed hash (platform::TextHash): the ids come from the
// server and the application, so a list of any length costs time in proportion to it, however
// its ids were chosen. A listing is walked once, line by line, and only the ids asked for are
// kept, so a listing of any content holds no more memory than the set.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flatindex/flatindex.h"

namespace mail {

class UidlIndex {
 public:
  // Adds Id, without a number yet; an empty id and one already there add nothing.
  void Add(std::string_view Id);
  bool Contains(std::string_view Id) const { return Find(Id) != platform::FlatIndex::kNone; }
  // The number a listing gave Id; 0 when none did, when it gave Id to more than one message,
  // or Id is not in the set.
  int NumberOf(std::string_view Id) const;
  // Reads a UIDL listing (lines "number id", ended by LF or CR LF): each id of the set gets
  // the number of the line that names it; an id named for two messages gets none. Lines
  // without both parts are passed over.
  void Number(std::string_view Listing);
  void Clear();
  size_t Size() const { return ids_.size(); }

 private:
  static constexpr int kAmbiguous = -1;
  uint32_t Find(std::string_view Id) const;
  static uint32_t Hash(std::string_view Id);

  std::vector<std::string> ids_;
  std::vector<int> numbers_;
  platform::FlatIndex index_;
};

}  // namespace mail
