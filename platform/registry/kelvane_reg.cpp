// kelvane-reg: reads and writes the registry hives from the command line, the way operators
// set InstallPath or DebugLevel and tests seed values.
//   kelvane-reg query KEY            values (NAME TYPE DATA a line), then subkeys
//   kelvane-reg query KEY NAME       the data alone
//   kelvane-reg add KEY NAME sz|dword|binary DATA     (type names in any case)
//   kelvane-reg delete KEY [NAME]
//   kelvane-reg export [KEY]         everything below KEY (or both hives) as a .reg text
// A text's control characters (a line break, say), bidi controls and bytes that are not UTF-8
// are shown escaped ("\n", "\u202E", "\xFF"), and exported as hex(1) data, so every value
// stays on its line and a terminal shows it as it is; value names, which have no such form,
// are escaped the same way wherever they are shown, backslashes too, so that each reads back
// to one name. New keys take no such names (a .reg key line has no escapes); keys made before
// that rule are shown escaped. Keys nest at most 512 levels deep.
// Exit status: 0 done, 1 the key or value does not exist (or may not be written), 2 misuse,
// 3 a hive cannot be read (damaged, or no access): the message names its file.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/texttrim.h"
#include "platform/registry/registry.h"

using platform::Hive;
using platform::Registry;
using platform::RegistryError;
using platform::ValueType;

namespace {

constexpr int kOk = 0;
constexpr int kMissing = 1;
constexpr int kMisuse = 2;
constexpr int kHiveUnreadable = 3;

struct TypeName {
  ValueType type;
  const char* arg;    // as given to add
  const char* shown;  // as query lists it
};
constexpr TypeName kTypes[] = {
    {ValueType::String, "sz", "REG_SZ"},
    {ValueType::DWord, "dword", "REG_DWORD"},
    {ValueType::Binary, "binary", "REG_BINARY"},
};

int usage(const std::string& why) {
  if (!why.empty()) std::cerr << "kelvane-reg: " << why << "\n";
  std::cerr << "usage: kelvane-reg query KEY [NAME]\n"
               "       kelvane-reg add KEY NAME sz|dword|binary DATA\n"
               "       kelvane-reg delete KEY [NAME]\n"
               "       kelvane-reg export [KEY]\n"
               "KEY starts with HKLM or HKCU (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER); "
               "\\ or / separate its parts. Type names may be given in any case.\n"
               "Exit status: 0 done, 1 no such key or value, 2 misuse, 3 a hive that cannot be "
               "read (damaged, or no access).\n";
  return kMisuse;
}

int failure(const std::string& what) {
  std::cerr << "kelvane-reg: " << what << "\n";
  return kMissing;
}

// A key that would not open for writing, with the cause where one is known; a hive found
// damaged or closed to this user meanwhile is said as before any write: exit status 3.
int cannotWrite(const Registry& reg, Hive hive, const std::string& what) {
  const std::string problem = platform::hiveProblem(hive);
  if (!problem.empty()) {
    std::cerr << "kelvane-reg: " << problem << "\n";
    return kHiveUnreadable;
  }
  const std::string cause = reg.failure();
  return failure(cause.empty() ? what : what + ": " + cause);
}

// A write the registry refused, with its cause where one is known. A hive found damaged or
// closed to this user on the way is said as before any write: exit status 3.
int refused(const RegistryError& e, Hive hive) {
  const std::string problem = platform::hiveProblem(hive);
  if (!problem.empty()) {
    std::cerr << "kelvane-reg: " << problem << "\n";
    return kHiveUnreadable;
  }
  return failure(e.what());
}

// A hive that is damaged or closed to this user is said as such, never taken for an empty one.
bool hiveReadable(Hive hive, int& status) {
  const std::string problem = platform::hiveProblem(hive);
  if (problem.empty()) return true;
  std::cerr << "kelvane-reg: " << problem << "\n";
  status = kHiveUnreadable;
  return false;
}

bool sameNoCase(const std::string& a, const char* b) {
  const std::string other = b;
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// The next character of UTF-8 text at i and its length; a byte that does not begin a valid
// sequence is returned as itself with *valid false.
uint32_t nextCodePoint(const std::string& text, size_t i, size_t& len, bool* valid = nullptr) {
  const unsigned char b = static_cast<unsigned char>(text[i]);
  struct Form {
    unsigned char mask, lead;
    size_t len;
    uint32_t min;
  };
  static constexpr Form kForms[] = {
      {0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  len = 1;
  if (valid) *valid = b < 0x80;
  for (const Form& f : kForms) {
    if ((b & f.mask) != f.lead || i + f.len > text.size()) continue;
    uint32_t cp = b & static_cast<unsigned char>(~f.mask);
    size_t k = 1;
    for (; k < f.len && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
    if (k == f.len && cp >= f.min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      len = f.len;
      if (valid) *valid = true;
      return cp;
    }
  }
  return b;
}

// A text as query shows it on one line and as a terminal cannot take it for anything else:
// control characters (C0, DEL, C1), bidi controls and bytes that are not UTF-8 escaped
// ("\n", "\x1B", "\u009B", "\xFF"), the rest as it is. A name escapes its backslashes too,
// so that every escape it shows reads back to one name.
std::string escaped(const std::string& text, bool name = false) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    bool valid = true;
    const uint32_t c = nextCodePoint(text, i, len, &valid);
    char buf[12];
    if (!valid || c < 0x20 || c == 0x7F) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else {
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
      }
    } else if (platform::unplainCharacter(c)) {
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else if (c == '\\' && name) {
      out += "\\\\";
    } else {
      out.append(text, i, len);
    }
  }
  return out;
}

// Whether a text has anything escaped() would change, beside backslashes.
bool needsEscape(const std::string& text) {
  return !platform::plainName(text);
}

std::string rootName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string fullName(Hive hive, const std::string& path) {
  return path.empty() ? rootName(hive) : rootName(hive) + "\\" + escaped(path);
}

std::string hex(const std::vector<uint8_t>& bytes, const char* separator = "") {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += separator;
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool parseHex(const std::string& input, std::vector<uint8_t>& out) {
  const std::string text(platform::TrimSpacesAndTabs(input));
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// Decimal (signed, or unsigned up to 4294967295) or 0x-prefixed hexadecimal; blanks around
// it do not count.
bool parseDword(const std::string& input, int32_t& out) {
  const std::string text(platform::TrimSpacesAndTabs(input));
  if (text.empty()) return false;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long v;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() > 10) return false;
    v = std::strtoll(s + 2, &end, 16);
    if (s[2] == '-' || s[2] == '+') return false;
  } else {
    v = std::strtoll(s, &end, 10);
  }
  if (errno || *end || v < INT32_MIN || v > UINT32_MAX) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// The data of a value as query shows it: text as it is, a DWORD in decimal, else hex.
std::string showData(const Registry& reg, const std::string& name, ValueType type) {
  switch (type) {
    case ValueType::String:
      return escaped(reg.readString(name));
    case ValueType::DWord:
      return std::to_string(reg.readInteger(name));
    default:
      return hex(reg.readBinary(name));
  }
}

const char* shownType(ValueType type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.shown;
  return "REG_NONE";
}

bool openKey(Registry& reg, const std::string& arg, Hive& hive, std::string& path, int& status) {
  if (!platform::parseRootedKey(arg, hive, path)) {
    status = usage("not a key: " + arg);
    return false;
  }
  if (!hiveReadable(hive, status)) return false;
  reg.setRoot(hive);
  if (!reg.openKeyReadOnly(path)) {
    status = failure("no such key: " + fullName(hive, path));
    return false;
  }
  return true;
}

int query(const std::vector<std::string>& args) {
  if (args.size() != 1 && args.size() != 2) return usage("query takes KEY [NAME]");
  Registry reg;
  Hive hive;
  std::string path;
  int status = kOk;
  if (!openKey(reg, args[0], hive, path, status)) return status;
  if (args.size() == 2) {
    auto info = reg.valueInfo(args[1]);
    if (!info) return failure("no such value: " + args[1]);
    std::cout << showData(reg, args[1], info->type) << "\n";
    return kOk;
  }
  std::cout << fullName(hive, path) << "\n";
  for (const auto& name : reg.valueNames()) {
    auto info = reg.valueInfo(name);
    if (!info) continue;  // deleted meanwhile
    std::cout << "    " << (name.empty() ? "(Default)" : escaped(name, true)) << "    "
              << shownType(info->type) << "    " << showData(reg, name, info->type) << "\n";
  }
  auto subkeys = reg.keyNames();
  if (!subkeys.empty()) std::cout << "\n";
  for (const auto& sub : subkeys) std::cout << fullName(hive, path) << "\\" << escaped(sub) << "\n";
  return kOk;
}

int add(const std::vector<std::string>& args) {
  if (args.size() != 4) return usage("add takes KEY NAME sz|dword|binary DATA");
  Hive hive;
  std::string path;
  if (!platform::parseRootedKey(args[0], hive, path)) return usage("not a key: " + args[0]);
  const TypeName* type = nullptr;
  for (const auto& t : kTypes)
    if (sameNoCase(args[2], t.arg)) type = &t;
  if (!type) return usage("unknown type: " + args[2]);
  int32_t dword = 0;
  std::vector<uint8_t> bytes;
  if (type->type == ValueType::DWord && !parseDword(args[3], dword))
    return usage("not a 32-bit number: " + args[3]);
  if (type->type == ValueType::Binary && !parseHex(args[3], bytes))
    return usage("not hexadecimal bytes: " + args[3]);

  int status = kOk;
  if (!hiveReadable(hive, status)) return status;
  Registry reg(hive);
  if (!reg.openKey(path, true))
    return cannotWrite(reg, hive, "cannot open for writing: " + fullName(hive, path));
  const std::string& name = args[1];
  try {
    switch (type->type) {
      case ValueType::String:
        reg.writeString(name, args[3]);
        break;
      case ValueType::DWord:
        reg.writeInteger(name, dword);
        break;
      default:
        reg.writeBinary(name, bytes.data(), static_cast<int>(bytes.size()));
    }
  } catch (const RegistryError& e) {
    return refused(e, hive);
  }
  return kOk;
}

int remove(const std::vector<std::string>& args) {
  if (args.size() != 1 && args.size() != 2) return usage("delete takes KEY [NAME]");
  Hive hive;
  std::string path;
  if (!platform::parseRootedKey(args[0], hive, path)) return usage("not a key: " + args[0]);
  int status = kOk;
  if (!hiveReadable(hive, status)) return status;
  Registry reg(hive);
  if (args.size() == 1) {
    if (path.empty()) return usage("a root key cannot be deleted");
    if (!reg.keyExists(path)) return failure("no such key: " + fullName(hive, path));
    if (!reg.deleteKey(path))
      return cannotWrite(reg, hive, "cannot delete: " + fullName(hive, path));
    return kOk;
  }
  if (!reg.openKey(path, false)) {
    if (!reg.keyExists(path)) return failure("no such key: " + fullName(hive, path));
    return cannotWrite(reg, hive, "cannot open for writing: " + fullName(hive, path));
  }
  if (!reg.deleteValue(args[1])) {
    if (!reg.valueExists(args[1])) return failure("no such value: " + args[1]);
    return cannotWrite(reg, hive, "cannot delete: " + escaped(args[1], true));
  }
  return kOk;
}

// A text as hex(1) data of a .reg file: its UTF-16LE code units and the closing NUL, the form
// the file format gives a text that cannot stand in quotes.
std::string hexText(const std::string& text) {
  std::vector<uint8_t> bytes;
  auto unit = [&](uint32_t u) {
    bytes.push_back(static_cast<uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    const uint32_t cp = nextCodePoint(text, i, len);
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);
  return "hex(1):" + hex(bytes, ",");
}

// A text in the quotes of a .reg file.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Nothing reaches standard output before the key has been found: a failed export leaves no
// half a file behind.
constexpr const char* kExportHeader = "Windows Registry Editor Version 5.00\n\n";

void exportValue(const platform::WalkedValue& v) {
  std::cout << (v.name.empty() ? "@" : quoted(escaped(v.name, true))) << "=";
  const std::vector<uint8_t> bytes(v.data.begin(), v.data.end());
  if (v.type == ValueType::String) {
    std::cout << (needsEscape(v.data) ? hexText(v.data) : quoted(v.data));
  } else if (v.type == ValueType::DWord && bytes.size() == 4) {
    char dword[16];
    const uint32_t u =
        bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    std::snprintf(dword, sizeof dword, "%08x", u);
    std::cout << "dword:" << dword;
  } else {
    std::cout << "hex:" << hex(bytes, ",");
  }
  std::cout << "\n";
}

// Everything below the key, one walk of the hive: each key's line grows from its parent's, so
// the work is in proportion to what is written, however deep the keys nest.
bool exportKey(const Registry& reg, Hive hive, const std::string& path, bool& headerDone) {
  std::string line = fullName(hive, path);
  std::vector<size_t> ends;  // where the line of the key at each depth ends
  return reg.walk(path, [&](int depth, const std::string& name,
                            const std::vector<platform::WalkedValue>& values) {
    if (depth == 0) {
      ends.assign(1, line.size());
    } else {
      line.resize(ends[depth - 1]);
      line += '\\' + escaped(name);
      ends.resize(depth);
      ends.push_back(line.size());
    }
    if (!headerDone) std::cout << kExportHeader;
    headerDone = true;
    std::cout << "[" << line << "]\n";
    for (const auto& v : values) exportValue(v);
    std::cout << "\n";
  });
}

int exportKeys(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage("export takes [KEY]");
  Registry reg;
  int status = kOk;
  bool headerDone = false;
  if (args.empty()) {
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser})
      if (!hiveReadable(hive, status)) return status;
    std::cout << kExportHeader;
    headerDone = true;
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
      reg.setRoot(hive);
      if (!exportKey(reg, hive, "", headerDone)) std::cout << "[" << rootName(hive) << "]\n\n";
    }
    return kOk;
  }
  Hive hive;
  std::string path;
  if (!openKey(reg, args[0], hive, path, status)) return status;
  if (!exportKey(reg, hive, path, headerDone))
    return failure("no such key: " + fullName(hive, path));  // deleted meanwhile
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("");
  std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "-h" || command == "--help") {
    usage("");
    return kOk;
  }
  try {
    if (command == "query") return query(args);
    if (command == "add") return add(args);
    if (command == "delete") return remove(args);
    if (command == "export") return exportKeys(args);
  } catch (const RegistryError& e) {
    return failure(e.what());
  }
  return usage("unknown command: " + command);
}
