// kelvane-reg: reads and writes the registry hives from the command line, the way operators
// set InstallPath or DebugLevel and tests seed values.
//   kelvane-reg query KEY            values (NAME TYPE DATA a line), then subkeys
//   kelvane-reg query KEY NAME       the data alone
//   kelvane-reg add KEY NAME sz|dword|binary DATA
//   kelvane-reg delete KEY [NAME]
//   kelvane-reg export [KEY]         everything below KEY (or both hives) as a .reg text
// Exit status: 0 done, 1 the key or value does not exist (or may not be written), 2 misuse.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry.h"

using platform::Hive;
using platform::Registry;
using platform::RegistryError;
using platform::ValueType;

namespace {

constexpr int kOk = 0;
constexpr int kMissing = 1;
constexpr int kMisuse = 2;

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
               "\\ or / separate its parts.\n";
  return kMisuse;
}

int failure(const std::string& what) {
  std::cerr << "kelvane-reg: " << what << "\n";
  return kMissing;
}

std::string rootName(Hive hive) {
  return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string fullName(Hive hive, const std::string& path) {
  return path.empty() ? rootName(hive) : rootName(hive) + "\\" + path;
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

bool parseHex(const std::string& text, std::vector<uint8_t>& out) {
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

// Decimal (signed, or unsigned up to 4294967295) or 0x-prefixed hexadecimal.
bool parseDword(const std::string& text, int32_t& out) {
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
      return reg.readString(name);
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
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << shownType(info->type)
              << "    " << showData(reg, name, info->type) << "\n";
  }
  auto subkeys = reg.keyNames();
  if (!subkeys.empty()) std::cout << "\n";
  for (const auto& sub : subkeys) std::cout << fullName(hive, path) << "\\" << sub << "\n";
  return kOk;
}

int add(const std::vector<std::string>& args) {
  if (args.size() != 4) return usage("add takes KEY NAME sz|dword|binary DATA");
  Hive hive;
  std::string path;
  if (!platform::parseRootedKey(args[0], hive, path)) return usage("not a key: " + args[0]);
  const TypeName* type = nullptr;
  for (const auto& t : kTypes)
    if (args[2] == t.arg) type = &t;
  if (!type) return usage("unknown type: " + args[2]);
  int32_t dword = 0;
  std::vector<uint8_t> bytes;
  if (type->type == ValueType::DWord && !parseDword(args[3], dword))
    return usage("not a 32-bit number: " + args[3]);
  if (type->type == ValueType::Binary && !parseHex(args[3], bytes))
    return usage("not hexadecimal bytes: " + args[3]);

  Registry reg(hive);
  if (!reg.openKey(path, true)) return failure("cannot open for writing: " + fullName(hive, path));
  const std::string& name = args[1];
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
  return kOk;
}

int remove(const std::vector<std::string>& args) {
  if (args.size() != 1 && args.size() != 2) return usage("delete takes KEY [NAME]");
  Hive hive;
  std::string path;
  if (!platform::parseRootedKey(args[0], hive, path)) return usage("not a key: " + args[0]);
  Registry reg(hive);
  if (args.size() == 1) {
    if (path.empty()) return usage("a root key cannot be deleted");
    if (!reg.keyExists(path)) return failure("no such key: " + fullName(hive, path));
    if (!reg.deleteKey(path)) return failure("cannot delete: " + fullName(hive, path));
    return kOk;
  }
  if (!reg.openKey(path, false)) {
    if (!reg.keyExists(path)) return failure("no such key: " + fullName(hive, path));
    return failure("cannot open for writing: " + fullName(hive, path));
  }
  if (!reg.deleteValue(args[1])) {
    if (!reg.valueExists(args[1])) return failure("no such value: " + args[1]);
    return failure("cannot delete: " + args[1]);
  }
  return kOk;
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

void exportKey(Registry& reg, Hive hive, const std::string& path) {
  if (!reg.openKeyReadOnly(path)) return;  // deleted meanwhile
  std::cout << "[" << fullName(hive, path) << "]\n";
  for (const auto& name : reg.valueNames()) {
    auto info = reg.valueInfo(name);
    if (!info) continue;
    std::cout << (name.empty() ? "@" : quoted(name)) << "=";
    char dword[16];
    switch (info->type) {
      case ValueType::String:
        std::cout << quoted(reg.readString(name));
        break;
      case ValueType::DWord:
        std::snprintf(dword, sizeof dword, "%08x", static_cast<uint32_t>(reg.readInteger(name)));
        std::cout << "dword:" << dword;
        break;
      default:
        std::cout << "hex:" << hex(reg.readBinary(name), ",");
    }
    std::cout << "\n";
  }
  std::cout << "\n";
  for (const auto& sub : reg.keyNames()) {
    exportKey(reg, hive, path.empty() ? sub : path + "\\" + sub);
  }
}

int exportKeys(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage("export takes [KEY]");
  std::cout << "Windows Registry Editor Version 5.00\n\n";
  Registry reg;
  if (args.empty()) {
    for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
      reg.setRoot(hive);
      exportKey(reg, hive, "");
    }
    return kOk;
  }
  Hive hive;
  std::string path;
  int status = kOk;
  if (!openKey(reg, args[0], hive, path, status)) return status;
  exportKey(reg, hive, path);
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
