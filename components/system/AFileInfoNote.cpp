/*
 * Reads the version note of a program file and decodes its descriptor into the translation and up
 * to 64 name and value texts. ReadVersionNote opens the file, lets only a regular file through,
 * and hands the descriptor to the ELF reader together with the file size. ParseVersionNote walks
 * the descriptor text by text and refuses the whole note on any break in its rules.
 */
#include "components/system/AFileInfoNote.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "components/system/detail/ElfReader.h"

namespace {

// Texts besides Translation; a 65th refuses the whole note rather than being dropped.
constexpr size_t kMaxTexts = 64;

// -1 for any character that is no hexadecimal digit, which makes ParseTranslation refuse the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "040904E4": language identifier, then code page.
bool ParseTranslation(const std::string& text, uint16_t& language, uint16_t& codePage) {
  // Exactly 8 digits fill the 32 bits: "ABCD1234" gives language 0xABCD and code page 0x1234.
  if (text.size() != 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  language = static_cast<uint16_t>(v >> 16);
  codePage = static_cast<uint16_t>(v & 0xFFFF);
  return true;
}

}  // namespace

std::optional<TAVersionNote> ParseVersionNote(const unsigned char* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  // The next NUL-ended text; false when the descriptor ends inside it.
  auto text = [&](std::string& out) {
    // The search is bounded by end, so a text without its NUL never reads past the descriptor.
    const void* nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
    if (!nul) return false;
    out.assign(p, static_cast<const char*>(nul));
    p = static_cast<const char*>(nul) + 1;
    return true;
  };
  TAVersionNote note;
  // A second Translation pair refuses the note.
  bool translated = false;
  while (p < end) {
    std::string name, value;
    if (!text(name)) return std::nullopt;
    if (name.empty()) {
      // Padding ends the list; nothing but padding may follow.
      for (; p < end; ++p)
        if (*p != '\0') return std::nullopt;
      break;
    }
    if (!text(value)) return std::nullopt;
    if (name == "Translation") {
      if (translated || !ParseTranslation(value, note.LanguageId, note.CodePage))
        return std::nullopt;
      translated = true;
      continue;
    }
    // Translation is kept out of Strings, so it does not count toward the limit.
    if (note.Strings.size() == kMaxTexts) return std::nullopt;
    note.Strings.emplace_back(std::move(name), std::move(value));
  }
  if (!translated) return std::nullopt;
  return note;
}

std::optional<TAVersionNote> ReadVersionNote(const std::string& fileName) {
  // O_NONBLOCK keeps the open of a pipe or device from waiting; S_ISREG then turns such files
  // away.
  const int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<TAVersionNote> note;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    note = kv::fileinfo::ElfReader(fd, static_cast<uint64_t>(st.st_size)).Read();
  close(fd);
  return note;
}
