/*
 * Describes each stored setting by its hive, key, name and kind, with a function that renders the
 * matching settings field as text, and builds the table of malformed forms each one can be stored
 * in. StoredRows crosses each setting with the forms its kind admits. StoreSoundSettings writes a
 * complete set of settings, and StoreRow overwrites one value in one form. StoredState and
 * StoredDifferences compare both hives before and after. Usable sorts forms into those a kind can
 * hold as a value and those it cannot, and Namings counts how often texts name a setting in the
 * words NamingOf builds.
 */
#include "tests/harness/stored_values.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "settings/cipher.h"
#include "tests/harness/harness.h"

namespace kvtest {

using platform::Hive;
using platform::Registry;
using S = TAKelvaneSettings;

namespace {

// "S3cret-smtp" sealed with the key every earlier build used: another machine's password.
constexpr const char* kOtherKeysText = "WUupFmzfmnSCZAQh9h9Xbg==";
// Bytes that are not valid UTF-8, used as the tail of a path in the NotUtf8 form.
constexpr const char* kNotUtf8 = "\xff\xfe not UTF-8 \xc3";

// Lower-case hex, two digits per byte with the high nibble first, e.g. the byte 0x3A gives "3a";
// binary values become comparable text this way.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// The members of the Options word that show parts of the panel: the user's ViewOptions give
// them, so the machine's word is compared without them.
int32_t viewBits() {
  // ORs the mask of every flag whose value lies between fViewLocalTime and fViewStatusbar
  // inclusive.
  uint32_t mask = 0;
  for (const auto& info : KelvaneFlagTable)
    if (info.flag >= fViewLocalTime && info.flag <= fViewStatusbar) mask |= info.mask;
  return static_cast<int32_t>(mask);
}

// Renders the int32_t member as decimal text, e.g. 121 gives "121".
StoredSetting number(Hive hive, const char* key, const char* name, int32_t S::*field) {
  return {hive, key, name, StoredKind::Number,
          [field](const S& s) { return std::to_string(s.*field); }};
}
// Text settings sit in the machine hive under SettingsKey, and their string member is rendered as
// it is.
StoredSetting text(const char* name, std::string S::*field) {
  return {Hive::LocalMachine, SettingsKey, name, StoredKind::Text,
          [field](const S& s) { return s.*field; }};
}
// The kind is replaced after number builds the row, so a Port reuses the same decimal rendering.
StoredSetting machine(const char* name, int32_t S::*field, StoredKind kind = StoredKind::Number) {
  StoredSetting v = number(Hive::LocalMachine, SettingsKey, name, field);
  v.kind = kind;
  return v;
}
// A Text setting relabelled Secret, which makes StoredRows add the NotBase64 and OtherKey forms
// for it.
StoredSetting secret(const char* name, std::string S::*field) {
  StoredSetting v = text(name, field);
  v.kind = StoredKind::Secret;
  return v;
}
StoredSetting tray(const char* name, int32_t S::*field) {
  return number(Hive::CurrentUser, TrayClockKey, name, field);
}
// Covers settings read through an accessor rather than a member, or stored outside SettingsKey.
StoredSetting other(Hive hive, const char* key, const char* name, StoredKind kind,
                    std::function<std::string(const S&)> field) {
  return {hive, key, name, kind, std::move(field)};
}

// The hive file of a value, for a form the registry's writes never make (a DWORD of no bytes).
void runOnHive(Hive hive, const std::string& sql) {
  // The hive is an SQLite database; the statement runs on it directly, and the test stops with the
  // statement in its message when opening or executing fails.
  const std::string path =
      hive == Hive::LocalMachine ? platform::machineHivePath() : platform::userHivePath();
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path.c_str(), &db);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql;
}

}  // namespace

// The last return is reached only for a value outside the enumeration.
const char* FormName(StoredForm form) {
  switch (form) {
    case StoredForm::Missing:
      return "missing";
    case StoredForm::OtherType:
      return "another type";
    case StoredForm::Empty:
      return "empty";
    case StoredForm::NotBase64:
      return "not Base64";
    case StoredForm::OtherKey:
      return "another key's cipher text";
    case StoredForm::Negative:
      return "negative";
    case StoredForm::Zero:
      return "0";
    case StoredForm::AllOnes:
      return "2^32-1";
    case StoredForm::Megabyte:
      return "1 MB";
    case StoredForm::NotUtf8:
      return "not UTF-8";
  }
  return "?";
}

const std::vector<StoredSetting>& SettingsValues() {
  // Joins HostList with a newline after each entry, e.g. {"a","b"} gives "a\nb\n".
  const auto hosts = [](const S& s) {
    std::string all;
    for (const std::string& line : s.HostList) all += line + '\n';
    return all;
  };
  // Built once on first call; rows from StoredRows hold pointers into this vector, so it has to
  // stay alive and unchanged while they are used.
  static const std::vector<StoredSetting> values{
      other(Hive::CurrentUser, UserKey, "Language", StoredKind::Text,
            [](const S& s) { return s.Language(); }),
      other(Hive::CurrentUser, UserKey, "Skin", StoredKind::Text,
            [](const S& s) { return s.Skin(); }),
      other(Hive::CurrentUser, UserKey, UserViewValue, StoredKind::Number,
            [](const S& s) { return std::to_string(s.OptionsToInt() & viewBits()); }),
      other(Hive::LocalMachine, SettingsKey, "InstallPath", StoredKind::Text,
            [](const S& s) { return s.InstallPath(); }),
      other(Hive::LocalMachine, SettingsKey, "Flags", StoredKind::Number,
            [](const S& s) { return std::to_string(s.FlagsToInt()); }),
      other(Hive::LocalMachine, SettingsKey, "Options", StoredKind::Number,
            [](const S& s) { return std::to_string(s.OptionsToInt() & ~viewBits()); }),
      text("LocalIp", &S::ServerAddr),
      text("ProxyAddr", &S::ProxyAddr),
      machine("ProxyPort", &S::ProxyPort, StoredKind::Port),
      text("ProxyLogin", &S::ProxyLogin),
      secret("ProxyPassword", &S::ProxyPassword),
      text("LogPath", &S::LogPath),
      machine("MaxLogAge", &S::MaxLogTime),
      machine("ScheduleDelay", &S::ScheduleDelay),
      machine("ScheduleInterval", &S::ScheduleInterval),
      other(Hive::LocalMachine, SettingsKey, "ScheduleTime", StoredKind::Time,
            [](const S& s) {
              // Renders the 8 bytes of the field as 16 hex digits, so any difference in the stored
              // bits shows.
              return hex(std::string(reinterpret_cast<const char*>(&s.ScheduleTime), 8));
            }),
      text("DialupProfile", &S::DialupProfile),
      text("DialupLogin", &S::DialupLogin),
      secret("DialupPassword", &S::DialupPassword),
      text("SuccessSound", &S::SuccessSound),
      text("ErrorSound", &S::ErrorSound),
      text("SuccessEmail", &S::SuccessEmail),
      text("ErrorEmail", &S::ErrorEmail),
      machine("WarningTime", &S::WarningTime),
      machine("MaxDiffTime", &S::MaxDiffTime),
      machine("MulticastInterval", &S::MulticastInterval),
      machine("SyncMinDiff", &S::SyncMinDiff),
      machine("SyncMaxDiff", &S::SyncMaxDiff),
      machine("SyncApproxDiff", &S::SyncApproxDiff),
      machine("SyncApproxMax", &S::SyncApproxMax),
      other(Hive::LocalMachine, SettingsKey, "TimeStamp", StoredKind::Number,
            [](const S& s) { return std::to_string(s.TimeStamp()); }),
      other(Hive::LocalMachine, SettingsKey, SaveCountValue, StoredKind::Number,
            [](const S& s) { return std::to_string(s.SaveCount()); }),
      other(Hive::LocalMachine, SettingsKey, "DebugLevel", StoredKind::Number,
            [](const S& s) { return std::to_string(s.DebugLevel()); }),
      text("SmtpHost", &S::SmtpServer),
      machine("SmtpPort", &S::SmtpPort, StoredKind::Port),
      text("SmtpLogin", &S::SmtpLogin),
      secret("SmtpPassword", &S::SmtpPassword),
      text("SmtpFrom", &S::SmtpFrom),
      text("SmtpSubject", &S::SmtpSubject),
      text("SmtpSuccessTemplate", &S::SmtpSuccessTemplate),
      text("SmtpErrorTemplate", &S::SmtpErrorTemplate),
      other(Hive::LocalMachine, HostsKey, "Item1", StoredKind::Text, hosts),
      other(Hive::CurrentUser, TrayClockKey, "Flags", StoredKind::Number,
            [](const S& s) { return std::to_string(s.TrayFlagsToInt()); }),
      tray("BorderColor", &S::TrayBorderColor),
      tray("BackgroundColor", &S::TrayBgColor),
      tray("TextColor", &S::TrayTextColor),
      tray("TextSize", &S::TrayTextSize),
      tray("BorderWidth", &S::TrayBorderSize),
      tray("SkinID", &S::TraySkinID),
  };
  return values;
}

// Joins the setting's name, its hive and key in brackets, and the form's words, e.g. "LogPath
// (HKLM\...) as empty".
std::string StoredRow::Name() const {
  return std::string(value->name) + " (" +
         (value->hive == Hive::LocalMachine ? "HKLM\\" : "HKCU\\") + value->key + ") as " +
         FormName(form);
}

// Missing counts as usable for every kind. Empty counts only for Text and Secret. Negative, Zero
// and AllOnes count for Number and Time but not Port. Megabyte and NotUtf8 count only for Text.
// OtherType, NotBase64 and OtherKey never count.
bool StoredRow::Usable() const {
  switch (form) {
    case StoredForm::Missing:
      return true;
    case StoredForm::Empty:
      return value->kind == StoredKind::Text || value->kind == StoredKind::Secret;
    case StoredForm::Negative:
    case StoredForm::Zero:
    case StoredForm::AllOnes:
      return value->kind == StoredKind::Number || value->kind == StoredKind::Time;
    case StoredForm::Megabyte:
    case StoredForm::NotUtf8:
      return value->kind == StoredKind::Text;
    case StoredForm::OtherType:
    case StoredForm::NotBase64:
    case StoredForm::OtherKey:
      return false;
  }
  return false;
}

// Each setting gets Missing, OtherType and Empty, then NotBase64 and OtherKey for a Secret,
// Negative, Zero and AllOnes for Number, Port and Time, and Megabyte and NotUtf8 last. So a Number
// gets 8 rows, a Secret 7 and a Text 5. Rows keep &v, so values must outlive them.
std::vector<StoredRow> StoredRows(const std::vector<StoredSetting>& values) {
  using F = StoredForm;
  std::vector<StoredRow> rows;
  for (const StoredSetting& v : values) {
    std::vector<F> forms{F::Missing, F::OtherType, F::Empty};
    if (v.kind == StoredKind::Secret) forms.insert(forms.end(), {F::NotBase64, F::OtherKey});
    if (v.kind == StoredKind::Number || v.kind == StoredKind::Port || v.kind == StoredKind::Time)
      forms.insert(forms.end(), {F::Negative, F::Zero, F::AllOnes});
    forms.insert(forms.end(), {F::Megabyte, F::NotUtf8});
    for (F f : forms) rows.push_back({&v, f});
  }
  return rows;
}

// Keeps every k-th row starting with the first; with 10 rows and k = 3 it keeps rows 0, 3, 6 and
// 9. k must be at least 1.
std::vector<StoredRow> SampleRows(const std::vector<StoredRow>& rows, size_t k) {
  std::vector<StoredRow> sample;
  for (size_t i = 0; i < rows.size(); i += k) sample.push_back(rows[i]);
  return sample;
}

// Writes the stage passphrase file before Save. Each settings field gets its own value, and
// InstallPath, DebugLevel, Language and Skin are written through the registry afterwards.
void StoreSoundSettings(const std::string& stageDir, const std::string& logDir) {
  platform::forceDirectories(platform::configDir());
  ASSERT_TRUE(platform::writeFileAtomic(cipher::passphrasePath(), kStagePassphrase, 0640));
  const std::string sound = sourceDir() + "/tests/panel/settingsform/ok.wav";
  S s;
  s.HostList = {"127.0.0.1=0", "127.0.0.1=0"};
  s.ServerAddr = "127.0.0.9";
  s.ProxyAddr = "proxy.example.org";
  s.ProxyPort = 1081;
  s.ProxyLogin = "proxyuser";
  s.ProxyPassword = "proxy-Secret";
  s.LogPath = logDir;
  s.MaxLogTime = 31;
  s.ScheduleDelay = 4;
  s.ScheduleInterval = 121;
  s.ScheduleTime = 0.25;
  s.DialupProfile = "isp";
  s.DialupLogin = "dialer";
  s.DialupPassword = "dial-Secret";
  s.SuccessSound = sound;
  s.ErrorSound = sound;
  s.SuccessEmail = "ok@example.org";
  s.ErrorEmail = "bad@example.org";
  s.WarningTime = 721;
  s.MaxDiffTime = 11;
  s.MulticastInterval = 61;
  s.SyncMinDiff = 501;
  s.SyncMaxDiff = 600001;
  s.SyncApproxDiff = 1001;
  s.SyncApproxMax = 51;
  s.TraySkinID = 3;
  s.TrayTextSize = 13;
  s.TrayBorderSize = 2;
  s.TrayTextColor = 0x00FF00;
  s.TrayBorderColor = 0x123456;
  s.TrayBgColor = 0x654321;
  s.SmtpServer = "mail.example.org";
  s.SmtpPort = 2525;
  s.SmtpLogin = "mailer";
  s.SmtpPassword = "smtp-Secret";
  s.SmtpFrom = "kelvane@example.org";
  s.SmtpSubject = "Clock";
  s.SmtpSuccessTemplate = stageDir + "/ok.txt";
  s.SmtpErrorTemplate = stageDir + "/err.txt";
  // An ASSERT in a void helper returns only from this helper; callers see the failure through
  // gtest's state, not through a return value.
  ASSERT_TRUE(s.Save());
  Registry machine(Hive::LocalMachine);
  ASSERT_TRUE(machine.openKey(SettingsKey, true));
  machine.writeString("InstallPath", stageDir);
  machine.writeInteger("DebugLevel", 0);
  Registry user(Hive::CurrentUser);
  ASSERT_TRUE(user.openKey(UserKey, true));
  user.writeString("Language", "00000409");
  user.writeString("Skin", "Graphite");
}

// Overwrites one value of one setting in the row's form and leaves every other value as it was.
void StoreRow(const StoredRow& row, const std::string& stageDir) {
  const StoredSetting& v = *row.value;
  Registry reg(v.hive);
  ASSERT_TRUE(reg.openKey(v.key, true)) << v.key;
  // Port counts as a number here, and Time has its own binary and float forms; every other kind is
  // written as text.
  const bool number = v.kind == StoredKind::Number || v.kind == StoredKind::Port;
  const bool time = v.kind == StoredKind::Time;
  const std::string megabyte(size_t{1} << 20, 'A');
  switch (row.form) {
    case StoredForm::Missing:
      reg.deleteValue(v.name);
      break;
    case StoredForm::OtherType:
      // Swaps the type: a string "7" where a number or time is kept, the integer 7 where text is.
      if (number || time)
        reg.writeString(v.name, "7");
      else
        reg.writeInteger(v.name, 7);
      break;
    case StoredForm::Empty:
      if (number) {
        // A DWORD of no bytes, as a program writing the hive by hand may leave one.
        reg.writeInteger(v.name, 0);
        // writeInteger makes sure the row exists, then the statement empties its data; the name is
        // placed into the SQL text as it is.
        runOnHive(v.hive, "UPDATE vals SET data = x'' WHERE name = '" + std::string(v.name) + "';");
      } else if (time) {
        reg.writeBinary(v.name, "", 0);
      } else {
        reg.writeString(v.name, "");
      }
      break;
    case StoredForm::NotBase64:
      reg.writeString(v.name, "no$good!");
      break;
    case StoredForm::OtherKey:
      reg.writeString(v.name, kOtherKeysText);
      break;
    case StoredForm::Negative:
    case StoredForm::Zero:
    case StoredForm::AllOnes: {
      // Negative stores -5, Zero 0, and AllOnes -1, whose 32 bits are all ones. A Time gets the
      // same numbers as floats, except that AllOnes becomes 4294967295.0.
      const int32_t n = row.form == StoredForm::Negative ? -5
                        : row.form == StoredForm::Zero   ? 0
                                                         : -1;
      if (time)
        reg.writeFloat(v.name, row.form == StoredForm::AllOnes ? 4294967295.0 : double(n));
      else
        reg.writeInteger(v.name, n);
      break;
    }
    case StoredForm::Megabyte:
      if (time)
        reg.writeBinary(v.name, megabyte.data(), int(megabyte.size()));
      else
        reg.writeString(v.name, megabyte);
      break;
    case StoredForm::NotUtf8:
      // The bytes follow the stage directory, so a setting read as a path names something inside
      // that directory.
      reg.writeString(v.name, stageDir + '/' + kNotUtf8);
      break;
  }
}

// Records each value directly under the four keys as "type:hexdata", keyed by its full name, and
// depth != 0 skips subkeys. TimeStamp and the save count under SettingsKey are left out, so those
// two never show as differences.
std::map<std::string, std::string> StoredState() {
  std::map<std::string, std::string> state;
  for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
    Registry reg(hive);
    const char* root = hive == Hive::LocalMachine ? "HKLM\\" : "HKCU\\";
    for (const char* key : {SettingsKey, HostsKey, UserKey, TrayClockKey}) {
      reg.walk(key, [&](int depth, const std::string&,
                        const std::vector<platform::WalkedValue>& values) {
        if (depth != 0) return;
        for (const auto& v : values) {
          if (std::string(key) == SettingsKey &&
              (v.name == "TimeStamp" || v.name == SaveCountValue))
            continue;
          state[std::string(root) + key + '\\' + v.name] =
              std::to_string(static_cast<int>(v.type)) + ':' + hex(v.data);
        }
      });
    }
  }
  return state;
}

// Same form as the keys of StoredState, so a setting's entry can be looked up there.
std::string StoredName(const StoredSetting& value) {
  return (value.hive == Hive::LocalMachine ? "HKLM\\" : "HKCU\\") + std::string(value.key) + '\\' +
         value.name;
}

// Lists, one per line as "name: before -> after", each name on either side whose text differs or
// is absent from one side; the result is empty when the maps agree.
std::string StoredDifferences(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after) {
  // The type and the first bytes: enough to tell, short enough to read.
  const auto shown = [](const std::map<std::string, std::string>& m, const std::string& name) {
    const auto it = m.find(name);
    if (it == m.end()) return std::string("(none)");
    // Texts longer than 40 characters are cut. The byte count removes the two characters of a
    // one-digit type and its colon, e.g. a text of 2002 characters reports 1000 bytes.
    return it->second.size() > 40 ? it->second.substr(0, 40) + "... (" +
                                        std::to_string((it->second.size() - 2) / 2) + " bytes)"
                                  : it->second;
  };
  std::string out;
  std::map<std::string, bool> names;
  for (const auto& [name, value] : before) names[name] = true;
  for (const auto& [name, value] : after) names[name] = true;
  for (const auto& [name, unused] : names) {
    const auto b = before.find(name), a = after.find(name);
    if (b == before.end() || a == after.end() || b->second != a->second)
      out += name + ": " + shown(before, name) + " -> " + shown(after, name) + "\n";
  }
  return out;
}

std::string NamingOf(const StoredSetting& value) {
  return "'" + std::string(value.name) + "' in " +
         (value.hive == Hive::LocalMachine ? "HKLM\\" : "HKCU\\") + value.key;
}

// Counts every occurrence in every text; after each match the search resumes one character later.
int Namings(const std::vector<std::string>& texts, const StoredSetting& value) {
  const std::string naming = NamingOf(value);
  int n = 0;
  for (const std::string& t : texts)
    for (size_t p = t.find(naming); p != std::string::npos; p = t.find(naming, p + 1)) ++n;
  return n;
}

}  // namespace kvtest
