#pragma once
// The "name=value" lists of a contact (phone numbers, groups) and the index that keeps
// their lookups fast however long a server makes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/messenger/AIMProtocol.h"
#include "platform/flatindex/flatindex.h"

// The lines of a "name=value" list by folded name, kept up with the list as it grows, for
// the lists a server may make long.
struct TAIMValueIndex {
  platform::FlatIndex first;  // folded name -> its first line
  size_t lines = 0;           // the lines of the list indexed so far
  // How a name hashes (alike for names equal without regard to case); the contact list's
  // keyed hash when null. A test gives one under which names collide, as no name from
  // outside can make them collide under the key.
  uint32_t (*hash)(std::string_view name) = nullptr;

  // Names that hold "=" themselves: "a=b=c" is the line of "a" and of "a=b" too. Such a
  // name is a path of the parts between its "="s, and each path that some line begins with
  // (followed by "=") is a node here. Built only once such a name is asked for.
  struct Entry {
    uint32_t line = 0, stamp = 0;  // the line's stamp when it was entered
  };
  // A node is small and holds no memory of its own, so that millions of them sit in one
  // array that grows by plain copies, and a node costs no allocation of its own.
  struct Part {
    uint32_t parent = platform::FlatIndex::kNone;  // the path up to the last "=" of it
    uint32_t textAt = 0, textLength = 0;           // its own last part, folded, in text
    // The lines that began with the path when they were entered, least first (a heap): a
    // line whose value changed since (its stamp moved on) is dropped when it comes up, and
    // was entered again where it still begins with the path. Most nodes have one or two,
    // held in few; a node given more has them all in more[heap].
    uint32_t heap = platform::FlatIndex::kNone;
    uint32_t count = 0;  // the entries in few
    Entry few[2];
  };
  std::vector<Part> parts;
  std::string text;                      // the nodes' parts, folded, one after another
  std::vector<std::vector<Entry>> more;  // the entries of nodes that have more than two
  platform::FlatIndex partIndex;         // folded path -> node
  std::vector<uint32_t> stamps;          // of each line entered so far, counting its changes
  // The node of the name each line was last written under, and the last line written: a
  // run of writes in list order finds each name's node at the line after the one before,
  // without a look at the index (the node's path is compared with the name first).
  std::vector<uint32_t> lineNodes;
  uint32_t lastLine = platform::FlatIndex::kNone;
};

// The value of a "name=value" line, empty when none; SetListValue appends or replaces it.
std::string ListValue(const TAStringList& List, const std::string& Name);
void SetListValue(TAStringList& List, const std::string& Name, const std::string& Value);
// The same, through an index of the list that only this call changes the list under.
void SetListValue(TAStringList& List, TAIMValueIndex& Index, const std::string& Name,
                  const std::string& Value);
