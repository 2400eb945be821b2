/*
 * Maps registry keys onto a hive database with two tables: keys (parent, name, fold) and vals
 * (key, name, fold, type, data), where each lookup matches the fold column rather than the name.
 * Registry keeps one open key in Impl. openKey or openKeyReadOnly resolves a path level by level
 * through resolveKey and stores the key id, and each value read or write then goes through
 * Impl::run, which runs a body inside hive::withHive. keyExists, deleteKey and walk work by path
 * from the hive root and need no open key. A hive that cannot be read reads as empty, while a
 * refused write throws RegistryError through refuse, which first fails the enclosing scope.
 */
#include "platform/registry/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/registry/detail/stored.h"
#include "platform/registry/hive.h"

namespace platform {

using hive::Access;
using hive::Connection;
using hive::DbError;
using hive::Statement;

namespace {

// Each spelling a key argument may start with, short or long, paired with its hive; sameAscii
// matches it without regard to case.
struct RootName {
  const char* name;
  Hive hive;
};
constexpr RootName kRootNames[] = {
    {"HKLM", Hive::LocalMachine},
    {"HKEY_LOCAL_MACHINE", Hive::LocalMachine},
    {"HKCU", Hive::CurrentUser},
    {"HKEY_CURRENT_USER", Hive::CurrentUser},
};

// Only a–z are raised by 32 before comparing, so bytes above 0x7F must match exactly: "hkcu"
// equals "HKCU", and "HKLMX" matches no entry because the lengths differ.
bool sameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Backslash-joined with no leading or trailing separator: {"A","B"} gives "A\B", and an empty list
// gives "", which stands for the root.
std::string joinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

std::string depthText() {
  return "keys nest at most " + std::to_string(kMaxKeyDepth) + " levels deep";
}

// The key at parts below the root; created when create is set, else 0 when missing.
int64_t resolveKey(Connection& c, const std::vector<std::string>& parts, bool create) {
  int64_t id = hive::kRootKey;
  for (const auto& part : parts) {
    // Each level is looked up by its folded form, but the insert below stores the part as given,
    // so later lookups with other spellings find this key while listings show the first spelling.
    std::string fold = hive::foldName(part);
    int64_t child = 0;
    {
      Statement s(c, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
      s.bind(1, id).bind(2, fold);
      if (s.step()) child = s.integer(0);
    }
    // The plainName check runs only for levels that are missing, so existing keys with such names
    // still resolve and can gain plain children.
    if (!child) {
      if (!create) return 0;
      if (!plainName(part))
        throw DbError{SQLITE_CONSTRAINT,
                      "a key name may hold no control character, no bidi control and no byte "
                      "that is not UTF-8"};
      Statement ins(c, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
      ins.bind(1, id).bind(2, part).bind(3, fold);
      ins.step();
      // The new row's id becomes the parent for the next part: with parts {"A","B"}, where A
      // exists as id 5 and B is missing, B is inserted with parent 5.
      child = ins.lastInsertId();
    }
    id = child;
  }
  return id;
}

}  // namespace

// True for C0 controls (below 0x20), DEL and C1 (0x7F–0x9F), and the listed single bidi marks and
// the ranges 0x202A–0x202E and 0x2066–0x2069.
bool unplainCharacter(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x61C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Decodes UTF-8 by hand and rejects truncated sequences, stray continuation bytes, overlong forms
// (kLeast), surrogates and values above 0x10FFFF before testing unplainCharacter; an empty name
// passes. For example, "\xC0\x80" decodes to 0 with len 2, which is below kLeast[2] = 0x80, so the
// name is rejected.
bool plainName(std::string_view name) {
  const size_t n = name.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    size_t len = b < 0x80             ? 1
                 : (b & 0xE0) == 0xC0 ? 2
                 : (b & 0xF0) == 0xE0 ? 3
                 : (b & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (len == 0 || i + len > n) return false;
    // 0x7F >> len keeps the lead byte's payload bits: 0x1F for a 2-byte form, 0x0F for 3 and 0x07
    // for 4.
    uint32_t c = len == 1 ? b : b & (0x7Fu >> len);
    for (size_t k = 1; k < len; ++k) {
      const unsigned char x = static_cast<unsigned char>(name[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      c = (c << 6) | (x & 0x3Fu);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (unplainCharacter(c)) return false;
    i += len;
  }
  return true;
}

std::string hiveProblem(Hive hive, bool* damaged) {
  return hive::problem(hive::hivePath(hive), damaged);
}

// Judges write access from mode bits alone. Effective uid 0 always passes. A missing hive file is
// judged by the directory it would be created in: "/h" gives "/", and a bare "h" gives ".".
bool mayWriteHive(Hive hive) {
  if (geteuid() == 0) return true;
  std::string path = hive::hivePath(hive);
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    if (stat(path.c_str(), &st) != 0) return false;
  }
  // The owner's bits decide alone when the effective uid owns the file, even if the group or other
  // bits would allow writing.
  if (st.st_uid == geteuid()) return st.st_mode & S_IWUSR;
  const int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? n : 0);
  // If getgroups fails, only the effective gid is tried against the file's group.
  if (n > 0 && getgroups(n, groups.data()) != n) groups.clear();
  groups.push_back(getegid());
  if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
    return st.st_mode & S_IWGRP;
  return st.st_mode & S_IWOTH;
}

bool parseRootedKey(const std::string& text, Hive& hive, std::string& path) {
  size_t end = text.find_first_of("\\/");
  std::string_view first = std::string_view(text).substr(0, end);
  for (const auto& r : kRootNames) {
    if (sameAscii(first, r.name)) {
      hive = r.hive;
      path = end == std::string::npos
                 ? std::string()
                 : joinPath(hive::splitKeyPath(std::string_view(text).substr(end)));
      return true;
    }
  }
  return false;
}

// State of the single open key. key 0 means none is open; dbPath, path and writable are set
// together only when an open succeeds, and closeKey clears them.
struct Registry::Impl {
  Hive root = Hive::CurrentUser;
  std::string dbPath;  // the hive file of the open key
  std::string path;
  int64_t key = 0;  // 0 when no key is open
  bool writable = false;
  std::string failure;  // why the last open or delete failed, when it is known

  // Runs body against the open key's hive; false when there is no open key or no hive.
  bool run(Access access, const std::function<void(Connection&)>& body) const {
    // With no open key it returns false without touching any hive; otherwise it returns what
    // withHive reports.
    if (!key) return false;
    return hive::withHive(root, dbPath, access, body);
  }

  std::optional<Stored> fetch(const std::string& name) const {
    std::optional<Stored> v;
    try {
      run(Access::Read, [&](Connection& c) {
        Statement s(c, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
        s.bind(1, key).bind(2, hive::foldName(name));
        // The data column is read as text, so binary and DWORD bytes are carried in a std::string
        // as well.
        if (s.step()) v = Stored{static_cast<ValueType>(s.integer(0)), s.text(1)};
      });
    } catch (const DbError&) {
      throw RegistryError::getFailed(name);
    }
    return v;
  }

  void store(const std::string& name, ValueType type, const void* data, int size) {
    // These preconditions refuse before any hive access: no open key, a read-only open, a negative
    // size, or a null pointer with a positive size. A null pointer with size 0 stores an empty
    // value.
    if (!key || !writable || size < 0 || (size > 0 && !data)) refuse(name);
    bool ok = false;
    try {
      ok = run(Access::Write, [&](Connection& c) {
        // This is an upsert on (key, fold). A name that differs only in case replaces type and
        // data but keeps the stored name and row id, so the value also keeps its place in id
        // order.
        Statement s(c,
                    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, "
                    "data = excluded.data");
        s.bind(1, key).bind(2, name).bind(3, hive::foldName(name));
        s.bind(4, static_cast<int64_t>(type)).bindBlob(5, data, size);
        s.step();
      });
    } catch (const DbError& e) {
      refuse(name, causeOf(e));
    }
    // ok is false when withHive reached no hive; the cause comes from writeProblem whenever dbPath
    // is set.
    if (!ok) refuse(name, dbPath.empty() ? "" : hive::writeProblem(root, dbPath));
  }

  // Why a write failed, in words: the hive's own problem when a reader would find one (a
  // file damaged under an open writer fails with SQLite's bare "malformed"), else the call's.
  std::string causeOf(const DbError& e) const { return causeIn(dbPath, e); }
  // The cause is chosen in this order: an explicit cause; a foreign-key failure; the hive's own
  // problem for other codes; a disk-full error that names the file; and last the bare SQLite text.
  static std::string causeIn(const std::string& db, const DbError& e) {
    if (!e.cause.empty()) return e.cause;
    // A key deleted while this object had it open: its values have nowhere to go.
    if (e.code == SQLITE_CONSTRAINT_FOREIGNKEY) return "its key has been deleted";
    if (!db.empty() && !isFullCode(e.code))
      if (std::string problem = hive::problem(db); !problem.empty()) return problem;
    if (!db.empty() && isFullCode(e.code)) return "cannot write " + db + ": " + hive::causeText(e);
    return hive::causeText(e);
  }
  // Masking with 0xff reduces an extended result code to its primary code, so each extended form
  // of SQLITE_FULL also counts.
  static bool isFullCode(int code) { return (code & 0xff) == SQLITE_FULL; }

  // A refused write fails the whole save it belongs to, even when the caller carries on.
  [[noreturn]] void refuse(const std::string& name, const std::string& cause = "") const {
    if (!dbPath.empty()) hive::failScope(dbPath, cause);
    throw RegistryError::setFailed(name, cause);
  }

  // Nothing in Impl changes unless the key resolves, and callers close the key first, so a failed
  // open leaves no key open. failure is cleared on entry and is set only on failure. The depth
  // limit applies only when levels are being created.
  bool open(const std::string& keyPath, Access access, bool create) {
    auto parts = hive::splitKeyPath(keyPath);
    std::string db = hive::hivePath(root);
    int64_t id = 0;
    bool reached = false;
    failure.clear();
    if (create && parts.size() > static_cast<size_t>(kMaxKeyDepth)) {
      failure = depthText();
      return false;
    }
    try {
      reached = hive::withHive(root, db, access,
                               [&](Connection& c) { id = resolveKey(c, parts, create); });
      if (!reached && access != Access::Read) failure = hive::writeProblem(root, db);
    } catch (const DbError& e) {
      reached = false;
      failure = causeIn(db, e);
    }
    // The root key of a hive that does not exist yet (or cannot be read) opens for reading,
    // and finds nothing.
    if (!reached && access == Access::Read && parts.empty()) {
      reached = true;
      id = hive::kRootKey;
    }
    // An id of 0 means some level was missing and create was off.
    if (!reached || !id) return false;
    dbPath = std::move(db);
    path = joinPath(parts);
    key = id;
    writable = access != Access::Read;
    return true;
  }
};

Registry::Registry(Hive root) : d(std::make_unique<Impl>()) {
  d->root = root;
}
Registry::~Registry() = default;

Hive Registry::root() const {
  return d->root;
}

// The key is closed first, because an open key id refers to a row in one hive only.
void Registry::setRoot(Hive root) {
  closeKey();
  d->root = root;
}

bool Registry::openKey(const std::string& key, bool canCreate) {
  closeKey();
  // canCreate selects Write, which inserts missing levels. Otherwise WriteCheck opens only
  // existing keys, with write access.
  return d->open(key, canCreate ? Access::Write : Access::WriteCheck, canCreate);
}

bool Registry::openKeyReadOnly(const std::string& key) {
  closeKey();
  return d->open(key, Access::Read, false);
}

// failure is left as it is, so it still explains the last failed open after the key is closed.
void Registry::closeKey() {
  d->key = 0;
  d->writable = false;
  d->path.clear();
  d->dbPath.clear();
}

std::string Registry::failure() const {
  return d->failure;
}

bool Registry::isOpen() const {
  return d->key != 0;
}
bool Registry::isWritable() const {
  return d->key != 0 && d->writable;
}
std::string Registry::currentPath() const {
  return d->path;
}

bool Registry::keyExists(const std::string& key) const {
  auto parts = hive::splitKeyPath(key);
  // The root path always exists, even for a hive that is missing or unreadable.
  if (parts.empty()) return true;
  int64_t id = 0;
  try {
    hive::withHive(d->root, hive::hivePath(d->root), Access::Read,
                   [&](Connection& c) { id = resolveKey(c, parts, false); });
  } catch (const DbError&) {
    // A hive that cannot be read reads as an empty one; hiveProblem() tells the callers
    // that must know why.
    return false;
  }
  return id != 0;
}

bool Registry::valueExists(const std::string& name) const {
  return valueInfo(name).has_value();
}

std::optional<ValueInfo> Registry::valueInfo(const std::string& name) const {
  std::optional<ValueInfo> info;
  try {
    d->run(Access::Read, [&](Connection& c) {
      Statement s(c, "SELECT type, length(data) FROM vals WHERE key = ?1 AND fold = ?2");
      s.bind(1, d->key).bind(2, hive::foldName(name));
      if (s.step()) {
        ValueInfo v;
        v.type = static_cast<ValueType>(s.integer(0));
        // String sizes count a closing NUL, so "abc" reports 4; other types report their stored
        // byte count.
        v.size = static_cast<int>(s.integer(1)) + (v.type == ValueType::String ? 1 : 0);
        info = v;
      }
    });
  } catch (const DbError&) {
    return std::nullopt;  // as in keyExists: an unreadable hive holds nothing
  }
  return info;
}

std::vector<std::string> Registry::valueNames() const {
  std::vector<std::string> names;
  try {
    d->run(Access::Read, [&](Connection& c) {
      // Ordering by id lists names in insertion order.
      Statement s(c, "SELECT name FROM vals WHERE key = ?1 ORDER BY id");
      s.bind(1, d->key);
      while (s.step()) names.push_back(s.text(0));
    });
  } catch (const DbError&) {
    names.clear();  // as in keyExists: an unreadable hive holds nothing
  }
  return names;
}

std::vector<std::string> Registry::keyNames() const {
  std::vector<std::string> names;
  try {
    d->run(Access::Read, [&](Connection& c) {
      Statement s(c, "SELECT name FROM keys WHERE parent = ?1 ORDER BY id");
      s.bind(1, d->key);
      while (s.step()) names.push_back(s.text(0));
    });
  } catch (const DbError&) {
    names.clear();  // as in keyExists: an unreadable hive holds nothing
  }
  return names;
}

bool Registry::hasSubKeys() const {
  bool any = false;
  try {
    d->run(Access::Read, [&](Connection& c) {
      Statement s(c, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
      s.bind(1, d->key);
      any = s.step();
    });
  } catch (const DbError&) {
    return false;  // as in keyExists: an unreadable hive holds nothing
  }
  return any;
}

std::string Registry::readString(const std::string& name) const {
  auto v = d->fetch(name);
  if (!v) return "";
  // Other types are not converted: only one whose reportedSize is 0 reads as empty text, and any
  // other throws invalidType.
  if (v->type == ValueType::String) return v->data;
  // The class library reads an empty value of any type as an empty text.
  if (v->reportedSize() == 0) return "";
  throw RegistryError::invalidType(name);
}

int32_t Registry::readInteger(const std::string& name) const {
  auto v = d->fetch(name);
  // A missing value, or one reported larger than 4 bytes, throws getFailed; a wrong type or a
  // length other than 4 throws invalidType.
  if (!v || v->reportedSize() > 4) throw RegistryError::getFailed(name);
  if (v->type != ValueType::DWord || v->data.size() != 4) throw RegistryError::invalidType(name);
  uint32_t u = 0;
  // Bytes are taken little-endian: 01 00 00 00 gives 1, and FF FF FF FF gives -1.
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(v->data[i]);
  return static_cast<int32_t>(u);
}

std::vector<uint8_t> Registry::readBinary(const std::string& name) const {
  auto v = d->fetch(name);
  if (!v) throw RegistryError::getFailed(name);
  if (v->type != ValueType::Binary) throw RegistryError::invalidType(name);
  return std::vector<uint8_t>(v->data.begin(), v->data.end());
}

int Registry::readBinaryData(const std::string& name, void* buffer, int size) const {
  auto v = d->fetch(name);
  // A missing value returns 0 without touching buffer; otherwise buffer must hold size bytes.
  if (!v) return 0;
  if (v->type != ValueType::Binary || v->reportedSize() > size)
    throw RegistryError::invalidType(name);
  if (!v->data.empty()) std::memcpy(buffer, v->data.data(), v->data.size());
  return static_cast<int>(v->data.size());
}

double Registry::readFloat(const std::string& name) const {
  auto v = d->fetch(name);
  if (!v || v->reportedSize() > 8) throw RegistryError::getFailed(name);
  if (v->type != ValueType::Binary || v->data.size() != 8) throw RegistryError::invalidType(name);
  double x;
  // The 8 stored bytes are copied as they are, the same layout writeFloat stores from &value.
  std::memcpy(&x, v->data.data(), 8);
  return x;
}

void Registry::writeString(const std::string& name, const std::string& value) {
  d->store(name, ValueType::String, value.data(), static_cast<int>(value.size()));
}

void Registry::writeInteger(const std::string& name, int32_t value) {
  // Stored little-endian whatever the host order, the layout readInteger and takeInteger decode:
  // -1 becomes FF FF FF FF.
  uint32_t u = static_cast<uint32_t>(value);
  unsigned char bytes[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                            static_cast<unsigned char>(u >> 16),
                            static_cast<unsigned char>(u >> 24)};
  d->store(name, ValueType::DWord, bytes, 4);
}

void Registry::writeBinary(const std::string& name, const void* data, int size) {
  d->store(name, ValueType::Binary, data, size);
}

void Registry::writeFloat(const std::string& name, double value) {
  d->store(name, ValueType::Binary, &value, 8);
}

// Returns false when no writable key is open, when no row matched, or when the hive was not
// reached (failure is then set); callers tell these apart with valueExists.
bool Registry::deleteValue(const std::string& name) {
  d->failure.clear();
  if (!isWritable()) return false;
  bool deleted = false;
  try {
    if (!d->run(Access::Write, [&](Connection& c) {
          Statement s(c, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
          s.bind(1, d->key).bind(2, hive::foldName(name));
          s.step();
          deleted = s.changes() > 0;
        }))
      d->failure = hive::writeProblem(d->root, d->dbPath);
  } catch (const DbError& e) {
    d->failure = d->causeOf(e);
    return false;
  }
  return deleted;
}

bool Registry::deleteKey(const std::string& key) {
  d->failure.clear();
  auto parts = hive::splitKeyPath(key);
  if (parts.empty()) return false;  // the root stays
  bool deleted = false;
  const std::string db = hive::hivePath(d->root);
  try {
    // Values are deleted before keys, each through the same recursive set of ids, so no vals row
    // is left naming a deleted key. Both statements run in one withHive call. A missing key
    // returns false with failure empty.
    const bool reached = hive::withHive(d->root, db, Access::Write, [&](Connection& c) {
      int64_t id = resolveKey(c, parts, false);
      if (!id) return;
      {
        Statement s(c,
                    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                    "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
                    "DELETE FROM vals WHERE key IN sub");
        s.bind(1, id);
        s.step();
      }
      Statement s(c,
                  "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
                  "SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
                  "DELETE FROM keys WHERE id IN sub");
      s.bind(1, id);
      s.step();
      deleted = true;
    });
    if (!reached) d->failure = hive::writeProblem(d->root, db);
  } catch (const DbError& e) {
    d->failure = Impl::causeIn(db, e);
    return false;
  }
  return deleted;
}

// Visits each key in preorder through visit(depth, name, values); the top key has depth 0 and the
// last path part as its name, or "" at the root. Returns false for a missing key or an unreadable
// hive; a DbError partway returns false after the keys already visited.
bool Registry::walk(const std::string& key,
                    const std::function<void(int, const std::string&,
                                             const std::vector<WalkedValue>&)>& visit) const {
  const auto parts = hive::splitKeyPath(key);
  struct Pending {
    int64_t id;
    int depth;
    std::string name;
  };
  bool found = false;
  try {
    // One snapshot: a key saved meanwhile shows whole or not at all.
    RegistryTransaction snapshot(d->root);
    hive::withHive(d->root, hive::hivePath(d->root), Access::Read, [&](Connection& c) {
      const int64_t top = resolveKey(c, parts, false);
      if (!top) return;
      found = true;
      // Depth first without recursion: a chain of keys as deep as a hostile hive holds costs
      // a stack entry a key, never a frame of the program's own stack.
      std::vector<Pending> stack{{top, 0, parts.empty() ? std::string() : parts.back()}};
      std::vector<WalkedValue> values;
      std::vector<Pending> children;
      while (!stack.empty()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        values.clear();
        {
          Statement s(c, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
          s.bind(1, at.id);
          while (s.step())
            values.push_back({s.text(0), static_cast<ValueType>(s.integer(1)), s.text(2)});
        }
        visit(at.depth, at.name, values);
        children.clear();
        {
          Statement s(c, "SELECT id, name FROM keys WHERE parent = ?1 ORDER BY id");
          s.bind(1, at.id);
          while (s.step()) children.push_back({s.integer(0), at.depth + 1, s.text(1)});
        }
        // Children are pushed in reverse, so they pop in id order. For top A with children B (id
        // 3) and C (id 4), the stack is [C, B]; B and its whole subtree are visited before C.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
          stack.push_back(std::move(*it));
      }
    });
  } catch (const DbError&) {
    return false;  // as in keyExists: the walk finds no key in an unreadable hive
  }
  return found;
}

// The read and the delete run in one write call. The value is deleted whatever its type, and the
// type check comes after, so a non-DWORD value is removed before invalidType is thrown. A missing
// value returns nullopt with nothing deleted.
std::optional<int32_t> Registry::takeInteger(const std::string& name) {
  if (!isWritable()) d->refuse(name);
  std::optional<Stored> v;
  try {
    bool ok = d->run(Access::Write, [&](Connection& c) {
      v.reset();
      Statement s(c, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2");
      s.bind(1, d->key).bind(2, hive::foldName(name));
      if (!s.step()) return;
      v = Stored{static_cast<ValueType>(s.integer(0)), s.text(1)};
      Statement del(c, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
      del.bind(1, d->key).bind(2, hive::foldName(name));
      del.step();
    });
    if (!ok) d->refuse(name);
  } catch (const DbError& e) {
    d->refuse(name, d->causeOf(e));
  }
  if (!v) return std::nullopt;
  if (v->type != ValueType::DWord || v->data.size() != 4) throw RegistryError::invalidType(name);
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(v->data[i]);
  return static_cast<int32_t>(u);
}

// REG_SZ is always shown plain, and REG_DWORD plain only at size 4; Binary always carries its
// size. For example, a DWord of size 8 gives STORED_AS_SIZED with "8" and "REG_DWORD". Other types
// are shown by number.
LocalText storedAs(ValueType type, int size) {
  const auto sized = [&](const char* name) {
    return LocalText::Of("STORED_AS_SIZED", kStoredAsSizedText,
                         {LocalText::Plain(std::to_string(size)), LocalText::Plain(name)});
  };
  switch (type) {
    case ValueType::String:
      return LocalText::Plain("REG_SZ");
    case ValueType::DWord:
      return size == 4 ? LocalText::Plain("REG_DWORD") : sized("REG_DWORD");
    case ValueType::Binary:
      return sized("REG_BINARY");
    case ValueType::None:
      break;
  }
  return LocalText::Of("STORED_AS_TYPE", kStoredAsTypeText,
                       {LocalText::Plain(std::to_string(static_cast<int>(type)))});
}

LocalText wrongTypeNote(const std::string& name, const std::string& place, const ValueInfo& found,
                        ValueType expected, int expectedSize) {
  return LocalText::Of("NOTE_WRONG_TYPE", kWrongTypeText,
                       {LocalText::Plain(name), LocalText::Plain(place),
                        storedAs(found.type, found.size), storedAs(expected, expectedSize)});
}

// Empty when no key is open; the open root key itself gives "HKCU\" or "HKLM\".
std::string Registry::place() const {
  if (!isOpen()) return {};
  return std::string(root() == Hive::LocalMachine ? "HKLM\\" : "HKCU\\") + currentPath();
}

// An absent value returns nullopt with no note; a wrong type or size adds a note and returns
// nullopt. Otherwise readInteger runs, which can still throw if the value changes in between.
std::optional<int32_t> Registry::readIntegerOrNote(const std::string& name,
                                                   std::vector<LocalText>& notes) const {
  const std::optional<ValueInfo> info = valueInfo(name);
  if (!info) return std::nullopt;
  if (info->type != ValueType::DWord || info->size != 4) {
    notes.push_back(wrongTypeNote(name, place(), *info, ValueType::DWord, 4));
    return std::nullopt;
  }
  return readInteger(name);
}

}  // namespace platform
