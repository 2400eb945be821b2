#include "components/system/AFileInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "components/system/AFileInfoNote.h"
#include "platform/clock/clock.h"
#include "platform/registry/registry.h"

namespace {

TAFileInfo::TDateTime LocalTimeOf(const struct statx_timestamp& t) {
  const int64_t unixMs = t.tv_sec * 1000 + t.tv_nsec / 1'000'000;
  return platform::unixMsToDateTime(platform::utcToLocalMs(unixMs));
}

bool ReadAt(int fd, off_t offset, void* buffer, size_t count) {
  return pread(fd, buffer, count, offset) == static_cast<ssize_t>(count);
}

// The kind of program by its header: "MZ" opens a DOS header whose 32-bit value at byte 60
// points to the signature of a newer format ("PE\0\0" for Win32, "NE" for Win16).
TAApplicationType ProgramType(int fd) {
  unsigned char dos[64];
  if (!ReadAt(fd, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
    // A file shorter than the DOS header can still begin with "MZ".
    unsigned char mz[2];
    if (ReadAt(fd, 0, mz, 2) && mz[0] == 'M' && mz[1] == 'Z') return atDos;
    return atUnknown;
  }
  const uint32_t offset = dos[60] | (dos[61] << 8) | (dos[62] << 16) | (uint32_t{dos[63]} << 24);
  unsigned char sig[4];
  if (!ReadAt(fd, offset, sig, 4)) return atDos;
  if (std::memcmp(sig, "PE\0\0", 4) == 0) return atWin32;
  if (sig[0] == 'N' && sig[1] == 'E') return atWin16;
  return atDos;
}

const char* const kKeyboardLayoutsKey =
    "System\\CurrentControlSet\\Control\\Keyboard Layouts\\0000";

// The name the machine gives a language: the keyboard-layout table's "Layout Text".
std::string LanguageName(const std::string& code) {
  platform::Registry reg(platform::Hive::LocalMachine);
  if (!reg.openKeyReadOnly(kKeyboardLayoutsKey + code)) return std::string();
  try {
    return reg.readString("Layout Text");
  } catch (const std::exception&) {
    // A name stored as no text is no name; the caller shows the language's code instead.
    return std::string();
  }
}

std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// One part of a dotted version: decimal digits, else 0.
int64_t VersionPart(const std::string& text) {
  if (text.empty() || text.size() > 18) return 0;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::array<int64_t, 4> VersionParts(const std::string& version) {
  std::array<int64_t, 4> parts{};
  size_t pos = 0;
  for (int i = 0; i < 4 && pos <= version.size(); ++i) {
    const size_t dot = version.find('.', pos);
    const size_t end = dot == std::string::npos ? version.size() : dot;
    parts[i] = VersionPart(version.substr(pos, end - pos));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return parts;
}

}  // namespace

void TAFileInfo::Clear() {
  versionValid_ = false;
  creationTime_ = lastAccessTime_ = lastWriteTime_ = 0;
  size_ = 0;
  attr_ = TAFileAttrs();
  // The type of an earlier file must not stay with a file that does not open.
  appType_ = atUnknown;
  for (std::string* s : {&companyName_, &internalName_, &origFileName_, &fileDescription_,
                         &fileVersion_, &legalCopyright_, &legalTrademarks_, &productName_,
                         &productVersion_, &comments_, &language_, &languageCode_})
    s->clear();
}

void TAFileInfo::SetFileName(const std::string& Name) {
  Clear();
  fileName_ = Name;
  if (Name.empty()) return;

  // Times, size and type of a file that opens for reading (folders do not count).
  const int fd = open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0 &&
        S_ISREG(sx.stx_mode)) {
      if (sx.stx_mask & STATX_BTIME) creationTime_ = LocalTimeOf(sx.stx_btime);
      lastAccessTime_ = LocalTimeOf(sx.stx_atime);
      lastWriteTime_ = LocalTimeOf(sx.stx_mtime);
      size_ = static_cast<int64_t>(sx.stx_size);
      appType_ = ProgramType(fd);
    }
    close(fd);
  }

  struct stat st {};
  if (stat(Name.c_str(), &st) != 0) return;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr_.Include(fatReadOnly);
  const std::string base = BaseName(Name);
  if (base.size() > 1 && base[0] == '.' && base != "..") attr_.Include(fatHidden);
  if (S_ISDIR(st.st_mode)) attr_.Include(fatDirectory);
  if (!attr_.Empty()) attr_.Include(fatAnyFile);

  if (!S_ISREG(st.st_mode)) return;
  const std::optional<TAVersionNote> note = ReadVersionNote(Name);
  if (!note) return;
  versionValid_ = true;
  char code[5];
  std::snprintf(code, sizeof code, "%04X", note->LanguageId);
  languageCode_ = code;
  language_ = LanguageName(languageCode_);
  const std::pair<const char*, std::string*> texts[] = {
      {"CompanyName", &companyName_},         {"OriginalFilename", &origFileName_},
      {"InternalName", &internalName_},       {"FileDescription", &fileDescription_},
      {"FileVersion", &fileVersion_},         {"LegalCopyright", &legalCopyright_},
      {"LegalTrademarks", &legalTrademarks_}, {"ProductName", &productName_},
      {"ProductVersion", &productVersion_},   {"Comments", &comments_},
  };
  for (const auto& [name, field] : texts) *field = note->Value(name);
}

int TAFileInfo::CompareVersion(const std::string& First, const std::string& Second) {
  const auto a = VersionParts(First);
  const auto b = VersionParts(Second);
  for (int i = 0; i < 4; ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}
