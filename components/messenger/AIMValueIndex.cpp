#include "components/messenger/AIMValueIndex.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string_view>

#include "components/messenger/AIMClient.h"
#include "components/messenger/AIMClientPrivate.h"
#include "components/messenger/detail/PathHash.h"
#include "platform/core/textfold.h"

using namespace imtext;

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

namespace {

// The name of a "name=value" line; lines without "=" have none.
bool NameOfLine(const std::string& line, std::string_view& name) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  name = std::string_view(line).substr(0, eq);
  return true;
}

constexpr uint32_t kRoot = platform::FlatIndex::kNone;

void ClearParts(TAIMValueIndex& Index) {
  std::vector<TAIMValueIndex::Part>().swap(Index.parts);
  std::string().swap(Index.text);
  std::vector<std::vector<TAIMValueIndex::Entry>>().swap(Index.more);
  Index.partIndex.clear();
  std::vector<uint32_t>().swap(Index.stamps);
  std::vector<uint32_t>().swap(Index.lineNodes);
  Index.lastLine = kRoot;
}

// Whether the node's path is the name, part by part from its last.
bool PathIs(const TAIMValueIndex& Index, uint32_t node, std::string_view name) {
  for (;;) {
    const TAIMValueIndex::Part& p = Index.parts[node];
    const size_t eq = name.rfind('=');
    const std::string_view part = eq == std::string_view::npos ? name : name.substr(eq + 1);
    if (!platform::SameFolded(std::string_view(Index.text).substr(p.textAt, p.textLength), part))
      return false;
    if (p.parent == kRoot || eq == std::string_view::npos)
      return p.parent == kRoot && eq == std::string_view::npos;
    name = name.substr(0, eq);
    node = p.parent;
  }
}

// The node of part under parent (kRoot for a first part), whose path hashes to hash; made
// when there is none.
uint32_t PartNode(TAIMValueIndex& Index, uint32_t parent, uint32_t hash, std::string_view part) {
  const auto same = [&](uint32_t node) {
    const TAIMValueIndex::Part& p = Index.parts[node];
    return p.parent == parent &&
           platform::SameFolded(std::string_view(Index.text).substr(p.textAt, p.textLength), part);
  };
  const auto [node, added] = Index.partIndex.insert(hash, uint32_t(Index.parts.size()), same);
  if (added) {
    TAIMValueIndex::Part p;
    p.parent = parent;
    p.textAt = uint32_t(Index.text.size());
    p.textLength = uint32_t(part.size());
    for (char c : part) Index.text += char(platform::FoldByte(c));
    Index.parts.push_back(p);
  }
  return node;
}

bool LaterLine(const TAIMValueIndex::Entry& a, const TAIMValueIndex::Entry& b) {
  return a.line > b.line;
}

// A node's entries as one range, wherever they are held.
std::pair<TAIMValueIndex::Entry*, TAIMValueIndex::Entry*> EntriesOf(TAIMValueIndex& Index,
                                                                    TAIMValueIndex::Part& p) {
  if (p.heap == platform::FlatIndex::kNone) return {p.few, p.few + p.count};
  std::vector<TAIMValueIndex::Entry>& v = Index.more[p.heap];
  return {v.data(), v.data() + v.size()};
}

void EnterLine(TAIMValueIndex& Index, uint32_t node, uint32_t at) {
  TAIMValueIndex::Part& p = Index.parts[node];
  const TAIMValueIndex::Entry e{at, Index.stamps[at]};
  if (p.heap == platform::FlatIndex::kNone && p.count < std::size(p.few)) {
    p.few[p.count++] = e;
    std::push_heap(p.few, p.few + p.count, LaterLine);
    return;
  }
  if (p.heap == platform::FlatIndex::kNone) {
    p.heap = uint32_t(Index.more.size());
    Index.more.emplace_back(p.few, p.few + p.count);
    p.count = 0;
  }
  std::vector<TAIMValueIndex::Entry>& v = Index.more[p.heap];
  v.push_back(e);
  std::push_heap(v.begin(), v.end(), LaterLine);
}

// Drops the node's least entry.
void DropFirst(TAIMValueIndex& Index, TAIMValueIndex::Part& p) {
  const auto [from, to] = EntriesOf(Index, p);
  std::pop_heap(from, to, LaterLine);
  if (p.heap == platform::FlatIndex::kNone)
    --p.count;
  else
    Index.more[p.heap].pop_back();
}

// Enters line `at` in the nodes of its names past the one at node, whose "=" ends before
// start (kRoot and 0: every name of the line). A name without "=" is the other index's.
void EnterParts(TAIMValueIndex& Index, const std::string& line, uint32_t at, uint32_t node,
                size_t start) {
  const std::string_view text(line);
  PathHash path = start == 0 ? PathHash() : PathHash(text.substr(0, start - 1));
  platform::LookAhead<std::string_view, 4> parts(Index.partIndex);
  const auto enter = [&](uint32_t hash, std::string_view part) {
    node = PartNode(Index, node, hash, part);
    if (Index.parts[node].parent != kRoot) EnterLine(Index, node, at);
  };
  for (size_t eq = text.find('=', start); eq != std::string::npos;
       start = eq + 1, eq = text.find('=', start)) {
    const std::string_view part = text.substr(start, eq - start);
    parts.add(path.next(part), part, enter);
  }
  parts.finish(enter);
}

// SetListValue for a name holding "=": the first line that begins with it and "=", found
// through the nodes of its parts.
void SetPathValue(TAStringList& List, TAIMValueIndex& Index, const std::string& Name,
                  const std::string& Value) {
  const auto sync = [&] {
    if (Index.stamps.size() > List.size()) ClearParts(Index);
    while (Index.stamps.size() < List.size()) {
      const uint32_t at = uint32_t(Index.stamps.size());
      Index.stamps.push_back(0);
      EnterParts(Index, List[at], at, kRoot, 0);
    }
  };
  // The name's nodes are made when missing: a line of the name is added then, and the
  // line enters them. Each part's slot is asked for a few parts ahead (LookAhead).
  const auto nodeOfName = [&] {
    const uint32_t next = Index.lastLine + 1;  // line 0 when none was written
    if (next < Index.lineNodes.size()) {
      const uint32_t node = Index.lineNodes[next];
      if (node < Index.parts.size() && PathIs(Index, node, Name)) return node;
    }
    uint32_t node = kRoot;
    PathHash path;
    platform::LookAhead<std::string_view, 4> parts(Index.partIndex);
    const auto find = [&](uint32_t hash, std::string_view part) {
      node = PartNode(Index, node, hash, part);
    };
    for (size_t start = 0;;) {
      const size_t eq = Name.find('=', start);
      const std::string_view part = std::string_view(Name).substr(start, eq - start);
      parts.add(path.next(part), part, find);
      if (eq == std::string::npos) break;
      start = eq + 1;
    }
    parts.finish(find);
    return node;
  };
  // The first line of the name: entries whose line changed since are dropped on the way.
  const auto firstLine = [&](uint32_t node) -> uint32_t {
    TAIMValueIndex::Part& p = Index.parts[node];
    for (;;) {
      const auto [from, to] = EntriesOf(Index, p);
      if (from == to) return uint32_t(List.size());
      if (Index.stamps[from->line] == from->stamp) return from->line;
      DropFirst(Index, p);
    }
  };
  const auto begins = [&](uint32_t at) {
    const std::string& line = List[at];
    return line.size() > Name.size() && line[Name.size()] == '=' &&
           platform::SameFolded(std::string_view(line).substr(0, Name.size()), Name);
  };
  sync();
  uint32_t node = nodeOfName();
  uint32_t at = firstLine(node);
  if (at < List.size() && !begins(at)) {
    // The line changed under the index: index the list afresh.
    ClearParts(Index);
    sync();
    node = nodeOfName();
    at = firstLine(node);
  }
  if (at == List.size() || List[at].size() == Name.size() + 1) {
    at = uint32_t(List.size());
    List.push_back(Name + "=" + Value);
    Index.stamps.push_back(0);
  } else {
    List[at].replace(Name.size() + 1, std::string::npos, Value);
    ++Index.stamps[at];
  }
  if (Index.lineNodes.size() <= at) Index.lineNodes.resize(at + 1, kRoot);
  Index.lineNodes[at] = node;
  Index.lastLine = at;
  // The line begins with every name the given one begins with, and the value's.
  for (uint32_t n = node; Index.parts[n].parent != kRoot; n = Index.parts[n].parent)
    EnterLine(Index, n, at);
  EnterParts(Index, List[at], at, node, Name.size() + 1);
}

}  // namespace

// As SetListValue, through an index of the list's lines by folded name.
void SetListValue(TAStringList& List, TAIMValueIndex& Index, const std::string& Name,
                  const std::string& Value) {
  if (Name.find('=') != std::string::npos) {
    SetPathValue(List, Index, Name, Value);
    return;
  }
  const auto hashOf = [&](std::string_view name) {
    return Index.hash ? Index.hash(name) : FoldedHash(name);
  };
  const auto sync = [&] {
    if (Index.lines > List.size()) {
      Index.first.clear();
      Index.lines = 0;
      ClearParts(Index);
    }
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
  if (!line && changed) {
    // A line changed under the index: index the list afresh, the names holding "=" too.
    Index.first.clear();
    Index.lines = 0;
    ClearParts(Index);
    sync();
    line = lineOf();
  }
  if (!line || line->size() == Name.size() + 1) {
    List.push_back(Name + "=" + Value);
    sync();
    return;
  }
  line->replace(Name.size() + 1, std::string::npos, Value);
  // Once names holding "=" are indexed: the names the old value gave the line are gone,
  // and a new value holding "=" gives it others.
  const size_t at = size_t(line - List.data());
  if (at < Index.stamps.size()) {
    ++Index.stamps[at];
    if (Value.find('=') != std::string::npos)
      EnterParts(Index, *line, uint32_t(at), PartNode(Index, kRoot, PathHash().next(Name), Name),
                 Name.size() + 1);
  }
}
