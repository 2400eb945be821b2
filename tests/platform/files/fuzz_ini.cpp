// Files of any content through the INI reader: every section, key and value read, and a
// write into the first section.
#include <unistd.h>

#include "platform/files/inifile.h"
#include "tests/harness/fuzz_check.h"

int FuzzIniReader(const uint8_t* data, size_t size) {
  const int fd = kvtest::FuzzMemoryFile(data, size);
  if (fd < 0) return 0;
  platform::IniFile ini("/proc/self/fd/" + std::to_string(fd));
  size_t lines = 1;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  const auto sections = ini.sections();
  kvtest::FuzzCheck(sections.size() <= lines, "a section per line at most");
  size_t keys = 0;
  for (const auto& s : sections) {
    for (const auto& k : ini.keys(s)) {
      kvtest::FuzzCheck(ini.valueExists(s, k), "a listed key exists");
      kvtest::FuzzCheck(ini.readString(s, k, "\x01").size() <= size, "a value within the file");
      ++keys;
    }
  }
  kvtest::FuzzCheck(keys <= lines, "a key per line at most");
  // A line break in a name is written as a blank, so only a name without one reads back.
  if (!sections.empty() && sections.front().find_first_of("\r\n") == std::string::npos) {
    ini.writeString(sections.front(), "fuzz", "value");
    kvtest::FuzzCheck(ini.readString(sections.front(), "FUZZ") == "value", "a write reads back");
  }
  close(fd);
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzIniReader(data, size);
}
#endif
