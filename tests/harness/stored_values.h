#pragma once
// The every-stored-value harness: every value a load of the settings reads, each stored in
// turn in every form a value can be found in (missing, another type, empty, not Base64,
// another key's cipher text, negative, 0, 2^32-1, 1 MB, bytes that are not UTF-8), beside a
// sound configuration of every other value. A table of a place (the load, the service, the
// panel's dialog, the wizard) walks the rows and checks its own promise after each: the rest
// loads, the value is named once where it cannot be used, an untouched OK keeps it.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/core/localtext.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"

namespace kvtest {

// How a value is stored when it is sound.
enum class StoredKind {
  Number,  // REG_DWORD
  Port,    // REG_DWORD, 1 to 65535
  Text,    // REG_SZ
  Secret,  // REG_SZ, a password sealed with the machine's key
  Time,    // 8-byte REG_BINARY, a date and time
};

enum class StoredForm {
  Missing,
  OtherType,
  Empty,
  NotBase64,
  OtherKey,
  Negative,
  Zero,
  AllOnes,
  Megabyte,
  NotUtf8,
};
const char* FormName(StoredForm form);

struct StoredSetting {
  platform::Hive hive;
  const char* key;
  const char* name;
  StoredKind kind;
  // The setting the load gives it, as text (for a comparison of everything else).
  std::function<std::string(const TAKelvaneSettings&)> field;
};

// Every value the settings load reads, in both hives (the service, the panel and the wizard
// read them through it), with the server list's second line standing for any line.
const std::vector<StoredSetting>& SettingsValues();

struct StoredRow {
  const StoredSetting* value;
  StoredForm form;
  // "SyncMaxDiff as another type"
  std::string Name() const;
  // Whether a load can use the value as it is then stored (nothing to name): missing, or a
  // form its kind reads as a setting.
  bool Usable() const;
};
// Every value in every form of its kind.
std::vector<StoredRow> StoredRows(const std::vector<StoredSetting>& values);
// A fixed sample of the rows: every k-th, from the first, and so every form and kind.
std::vector<StoredRow> SampleRows(const std::vector<StoredRow>& rows, size_t k);

// The passphrase of the stage's key file that the sound passwords are sealed with.
inline constexpr const char* kStagePassphrase = "Site passphrase 2";
// Stores the sound configuration on the stage (its key file too): every value of
// SettingsValues, the server list "127.0.0.1=0" (SNTP) and a second line, the log in logDir.
void StoreSoundSettings(const std::string& stageDir, const std::string& logDir);
// Stores the row's value in its form (removes it when missing). A text that is not UTF-8 is a
// path below stageDir, so that a folder a program makes of it stays on the stage.
void StoreRow(const StoredRow& row, const std::string& stageDir);
// Everything the settings keys hold, value by value ("HKLM\...\Settings\LocalIp" -> type and
// bytes), but the stamps every save writes anew (TimeStamp and the save counter).
std::map<std::string, std::string> StoredState();
// The name of a value in StoredState.
std::string StoredName(const StoredSetting& value);
// The names whose stored values differ, with their types and sizes before and after.
std::string StoredDifferences(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after);
// How many texts name the value ("'SyncMaxDiff' in HKLM\...\Settings").
int Namings(const std::vector<std::string>& texts, const StoredSetting& value);
std::string NamingOf(const StoredSetting& value);

}  // namespace kvtest
