#pragma once
// The registry: two hives (machine and per-user), each one SQLite database, holding keys of
// case-insensitive, case-preserving names with named, typed values. It stands in for the
// platform's registry and the class library's registry object: opens that fail return false
// and never throw; reads of the wrong type or size throw RegistryError with the class
// library's texts. Values and subkeys enumerate in creation order. Key paths are absolute to
// the root, "\" or "/" separated (empty parts ignored); names are case-insensitive for ASCII
// and the Latin, Greek and Cyrillic letters of UTF-8. Every call sees what other processes
// have committed. A process that may not write a hive opens its keys read-only at most.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/localtext.h"
#include "platform/registry/registry_error.h"
#include "platform/registry/registry_transaction.h"

namespace platform {

enum class Hive { LocalMachine, CurrentUser };
enum class ValueType { None = 0, String = 1, Binary = 3, DWord = 4 };  // REG_* numbers

struct ValueInfo {
  ValueType type = ValueType::None;
  int size = 0;  // bytes of data (a string counts its terminating NUL, as the platform does)
};

// The English of the texts below, which a window looks up by their keys (in brackets).
inline constexpr const char* kStoredAsSizedText = "%s-byte %s";  // STORED_AS_SIZED
inline constexpr const char* kStoredAsTypeText = "type %s";      // STORED_AS_TYPE
inline constexpr const char* kWrongTypeText =                    // NOTE_WRONG_TYPE
    "'%s' in %s is stored as %s, not as %s: its default is used";

// How a value is stored, in the registry's words: "REG_SZ", "REG_DWORD", "8-byte REG_BINARY"
// (a size is a text of its own, "STORED_AS_SIZED", for a window to translate).
LocalText storedAs(ValueType type, int size);
// The note of a reader that falls back on its default for a value stored as another type
// than it reads ("NOTE_WRONG_TYPE"): "'Left' in HKCU\Software\KelvaneSync\Panel is stored
// as REG_SZ, not as REG_DWORD: its default is used". Every such reader says it in these
// words; the key (Registry::place) tells apart two values of one name under different keys.
LocalText wrongTypeNote(const std::string& name, const std::string& place, const ValueInfo& found,
                        ValueType expected, int expectedSize);

// What keeps a hive from being read, in words that name its file: "the registry hive F is
// damaged: CAUSE" (not a database, a truncated or malformed one, a database of another
// program) or "no access to F: CAUSE". Empty when it can be read or does not exist yet. A
// damaged hive reads like an empty one through Registry and is never written to; callers that
// must not mistake it for an empty one ask here. It reads the whole file. *damaged, when
// given, tells the first kind from the second.
std::string hiveProblem(Hive hive, bool* damaged = nullptr);

// Whether this process has the right to write the hive: it runs as root, or the mode of the
// hive file (of its folder, before the file exists) grants writing to its user or to one of
// its groups. Whether a write would go through now (a damaged file, a read-only file system,
// a full disk) does not count: rights that rest on it, such as stopping a service, hold
// whatever the file holds.
bool mayWriteHive(Hive hive);

// Parses "HKLM\\System\\...", "HKEY_CURRENT_USER/Software/..." into hive and key path.
bool parseRootedKey(const std::string& text, Hive& hive, std::string& path);

// How deep keys nest below a root, as in the registry the Parts are written against: a key
// of more names than this is never created.
inline constexpr int kMaxKeyDepth = 512;
// Whether a name reads the same on a terminal and in a .reg file as it is stored: UTF-8 with
// no control character (C0, DEL, C1) and no bidi control. A new key needs such a name, since
// a .reg file's key line has no escapes; values may have any name (their line quotes it).
bool plainName(std::string_view name);
// The characters plainName refuses, by code point: C0 controls, DEL, C1 controls and the bidi
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
bool unplainCharacter(uint32_t codePoint);

// A value as a walk finds it.
struct WalkedValue {
  std::string name;
  ValueType type = ValueType::None;
  std::string data;  // the stored bytes (a string without its NUL)
};

class Registry {
 public:
  explicit Registry(Hive root = Hive::CurrentUser);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  Hive root() const;
  void setRoot(Hive root);  // closes the open key

  // Opens a key for reading and writing, creating it (and its parents) when canCreate.
  // False when it does not exist or this process may not write the hive; a key deeper than
  // kMaxKeyDepth, or a new one whose name is not plainName, is never created.
  bool openKey(const std::string& key, bool canCreate);
  // Opens an existing key for reading only.
  bool openKeyReadOnly(const std::string& key);
  void closeKey();
  // Why the last open or delete failed, in words ("cannot write F: No space left on device",
  // the hive's problem);
  // empty when it is not known or the key or value is simply not there.
  std::string failure() const;
  bool isOpen() const;
  bool isWritable() const;
  std::string currentPath() const;
  // The open key as kelvane-reg names it ("HKCU\Software\..."); empty when none is open.
  std::string place() const;

  bool keyExists(const std::string& key) const;  // absolute to the root
  bool valueExists(const std::string& name) const;
  std::optional<ValueInfo> valueInfo(const std::string& name) const;
  std::vector<std::string> valueNames() const;  // creation order
  std::vector<std::string> keyNames() const;    // creation order
  bool hasSubKeys() const;

  // Reads. A missing string reads as ""; a missing integer or binary throws getFailed;
  // stored data larger than the type read throws getFailed, a value of another type
  // invalidType.
  std::string readString(const std::string& name) const;
  int32_t readInteger(const std::string& name) const;
  std::vector<uint8_t> readBinary(const std::string& name) const;
  // Copies the stored binary data into buffer and returns its size (0 when the value is
  // missing); data larger than size, or another type, throws invalidType.
  int readBinaryData(const std::string& name, void* buffer, int size) const;
  // 8-byte binary. Missing or larger data throws getFailed, another type or size invalidType.
  double readFloat(const std::string& name) const;

  // Writes; a key opened read-only, or a refused write, throws setFailed.
  void writeString(const std::string& name, const std::string& value);
  void writeInteger(const std::string& name, int32_t value);
  void writeBinary(const std::string& name, const void* data, int size);
  void writeFloat(const std::string& name, double value);

  bool deleteValue(const std::string& name);
  // Deletes a key (absolute to the root) with everything below it.
  bool deleteKey(const std::string& key);

  // Visits the key (absolute to the root) and every key below it, each before its subkeys,
  // subkeys in creation order, all in one snapshot of the hive: depth 0 is the key itself,
  // name the visited key's own name, values in creation order. Costs one lookup a key, so a
  // walk takes time in proportion to what it visits. False when the key does not exist.
  bool walk(const std::string& key,
            const std::function<void(int depth, const std::string& name,
                                     const std::vector<WalkedValue>& values)>& visit) const;

  // Reads the DWORD value and deletes it in one step; nullopt when it is not there.
  // A value of another type is deleted too and throws invalidType.
  std::optional<int32_t> takeInteger(const std::string& name);

  // An integer for a reader with a default of its own: the value when it is stored as a
  // DWORD; nullopt when it is missing, or stored as another type, which adds the
  // wrongTypeNote to notes.
  std::optional<int32_t> readIntegerOrNote(const std::string& name,
                                           std::vector<LocalText>& notes) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
  friend class RegistryTransaction;
};

}  // namespace platform
