#include "settings/AKelvaneSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/core/texttrim.h"
#include "platform/registry/registry.h"
#include "settings/LoadNotes.h"
#include "settings/cipher.h"
#include "settings/detail/ValueReader.h"

using platform::Hive;
using platform::Registry;
using platform::RegistryError;
using platform::RegistryTransaction;
using platform::ValueType;
using settings_detail::ValueReader;

namespace {

constexpr const char* kDefaultLanguage = "00000409";
constexpr const char* kDefaultSkin = "Default";

uint32_t wordOf(const TAKelvaneFlags& flags, TAKelvaneFlagWord word) {
  uint32_t bits = 0;
  for (const auto& info : KelvaneFlagTable)
    if (info.word == word && flags.test(info.flag)) bits |= info.mask;
  return bits;
}

void addWord(TAKelvaneFlags& flags, TAKelvaneFlagWord word, uint32_t bits) {
  for (const auto& info : KelvaneFlagTable)
    if (info.word == word && (bits & info.mask) != 0) flags.set(info.flag);
}

// The bits of a word that its members use.
uint32_t wordMask(TAKelvaneFlagWord word) {
  uint32_t mask = 0;
  for (const auto& info : KelvaneFlagTable)
    if (info.word == word) mask |= info.mask;
  return mask;
}

// The bits of the view options in the Options word.
constexpr uint32_t viewMask() {
  uint32_t mask = 0;
  for (const auto& info : KelvaneFlagTable)
    if (info.flag >= fViewLocalTime && info.flag <= fViewStatusbar) mask |= info.mask;
  return mask;
}

void replaceView(TAKelvaneFlags& flags, uint32_t bits) {
  for (const auto& info : KelvaneFlagTable)
    if ((info.mask & viewMask()) != 0 && info.word == TAKelvaneFlagWord::Options)
      flags.set(info.flag, (bits & info.mask) != 0);
}

// The local time of a save as the packed date of a file; 0 outside the years a packed date
// can hold.
int32_t packedLocalNow() {
  auto parts = platform::unixMsToParts(platform::utcToLocalMs(platform::nowUtcMs()));
  return static_cast<int32_t>(platform::packFileDate(parts).value_or(0));
}

// An integer that is there and is a number; anything else counts as absent, a DWORD of
// another size too (the load notes it as such, and a save must not then fail on it).
std::optional<int32_t> integerIfStored(const Registry& reg, const char* name) {
  auto info = reg.valueInfo(name);
  if (!info || info->type != ValueType::DWord || info->size != 4) return std::nullopt;
  return reg.readInteger(name);
}

}  // namespace

TAKelvaneFlags KelvaneDefaultFlags() {
  TAKelvaneFlags flags;
  for (const auto& info : KelvaneFlagTable)
    if (info.isDefault) flags.set(info.flag);
  return flags;
}

// ---- flags ----

void TAKelvaneSettings::IntToFlags(int32_t word) {
  addWord(Flags, TAKelvaneFlagWord::Flags, static_cast<uint32_t>(word));
}
int32_t TAKelvaneSettings::FlagsToInt() const {
  return static_cast<int32_t>(wordOf(Flags, TAKelvaneFlagWord::Flags));
}
void TAKelvaneSettings::IntToOptions(int32_t word) {
  addWord(Flags, TAKelvaneFlagWord::Options, static_cast<uint32_t>(word));
}
int32_t TAKelvaneSettings::OptionsToInt() const {
  return static_cast<int32_t>(wordOf(Flags, TAKelvaneFlagWord::Options));
}
void TAKelvaneSettings::IntToTrayFlags(int32_t word) {
  addWord(Flags, TAKelvaneFlagWord::Tray, static_cast<uint32_t>(word));
}
int32_t TAKelvaneSettings::TrayFlagsToInt() const {
  return static_cast<int32_t>(wordOf(Flags, TAKelvaneFlagWord::Tray));
}

// ---- settings ----

TAKelvaneSettings::TAKelvaneSettings() {
  SetDefaults();
}

void TAKelvaneSettings::SetDefaults() {
  HostList.clear();
  installPath_.clear();
  language_ = kDefaultLanguage;
  skin_ = kDefaultSkin;
  debugLevel_ = 0;
  ProxyPort = 1080;
  MaxLogTime = 30;
  ScheduleInterval = 120;
  ScheduleDelay = 3;
  WarningTime = 720;
  MaxDiffTime = 10;
  MulticastInterval = 60;
  SyncMinDiff = 500;
  SyncMaxDiff = 600000;
  SyncApproxDiff = 1000;
  SyncApproxMax = 50;
  TraySkinID = 0;
  TrayTextSize = 12;
  TrayBorderSize = 1;
  TrayTextColor = 0;
  TrayBorderColor = 255;
  TrayBgColor = 0;
  SmtpPort = 25;
  Flags |= KelvaneDefaultFlags();
  machineView_ = wordOf(KelvaneDefaultFlags(), TAKelvaneFlagWord::Options) & viewMask();
}

std::string TAKelvaneSettings::EncryptText(const std::string& plain) {
  if (plain.empty()) return "";
  return cipher::encryptString(plain, cipher::keyFromPassphrase(cipher::passphrase()));
}

std::string TAKelvaneSettings::DecryptText(const std::string& stored) {
  if (stored.empty()) return "";
  return cipher::decryptString(stored, cipher::keyFromPassphrase(cipher::passphrase()));
}

void TAKelvaneSettings::Load() {
  {
    // Each hive is read from one snapshot: a save that lands meanwhile is seen whole or not
    // at all, never as new settings beside an old (or emptied) server list.
    RegistryTransaction userSnapshot(Hive::CurrentUser);
    RegistryTransaction machineSnapshot(Hive::LocalMachine);
    LoadOnce();
  }
  // The user's own hive that cannot be read reads as one that holds nothing: said, so that
  // its defaults do not pass for what the user chose. It is no reason to refuse the
  // machine's settings, which the service reads under its own user as well.
  if (const std::string own = platform::hiveProblem(Hive::CurrentUser); !own.empty())
    Notes.push_back(platform::LocalText::Of("NOTE_USER_HIVE", kUserHiveNote,
                                            {platform::LocalText::Plain(own)}));
  // A machine hive that cannot be read reads as an empty one: defaults and an empty server
  // list that would pass for the machine's settings. What the user's hive gave is kept. A
  // user who has no right to read it (no member of the group) reads none by design: the
  // defaults are theirs.
  bool damaged = false;
  const std::string problem = platform::hiveProblem(Hive::LocalMachine, &damaged);
  if (problem.empty()) return;
  const std::string hive = platform::machineHivePath();
  if (!damaged && faccessat(AT_FDCWD, hive.c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES)
    return;
  throw RegistryError(problem);
}

// ---- the stored values ----

// How a value of the settings key is stored and read.
enum class StoredKind { Number, Port, Text, Password, Time, FlagsWord, OptionsWord };

struct TAKelvaneSettings::StoredValue {
  const char* name;
  StoredKind kind;
  int32_t TAKelvaneSettings::*number = nullptr;
  std::string TAKelvaneSettings::*text = nullptr;
};

namespace {

using S = TAKelvaneSettings;
using V = TAKelvaneSettings::StoredValue;

// The settings key's values that Save writes, in the order it writes them (Load reads them in
// the same order). InstallPath, TimeStamp, the save count and DebugLevel are read only.
V number(const char* name, int32_t S::*field) {
  return {name, StoredKind::Number, field, nullptr};
}
V port(const char* name, int32_t S::*field) {
  return {name, StoredKind::Port, field, nullptr};
}
V text(const char* name, std::string S::*field) {
  return {name, StoredKind::Text, nullptr, field};
}
V password(const char* name, std::string S::*field) {
  return {name, StoredKind::Password, nullptr, field};
}

const std::vector<V>& machineValues() {
  static const std::vector<V> values{
      {"Flags", StoredKind::FlagsWord},
      {"Options", StoredKind::OptionsWord},
      text("LocalIp", &S::ServerAddr),
      text("ProxyAddr", &S::ProxyAddr),
      port("ProxyPort", &S::ProxyPort),
      text("ProxyLogin", &S::ProxyLogin),
      password("ProxyPassword", &S::ProxyPassword),
      text("LogPath", &S::LogPath),
      number("MaxLogAge", &S::MaxLogTime),
      number("ScheduleDelay", &S::ScheduleDelay),
      number("ScheduleInterval", &S::ScheduleInterval),
      {"ScheduleTime", StoredKind::Time},
      text("DialupProfile", &S::DialupProfile),
      text("DialupLogin", &S::DialupLogin),
      password("DialupPassword", &S::DialupPassword),
      text("SuccessSound", &S::SuccessSound),
      text("ErrorSound", &S::ErrorSound),
      text("SuccessEmail", &S::SuccessEmail),
      text("ErrorEmail", &S::ErrorEmail),
      number("WarningTime", &S::WarningTime),
      number("MaxDiffTime", &S::MaxDiffTime),
      number("MulticastInterval", &S::MulticastInterval),
      number("SyncMinDiff", &S::SyncMinDiff),
      number("SyncMaxDiff", &S::SyncMaxDiff),
      number("SyncApproxDiff", &S::SyncApproxDiff),
      number("SyncApproxMax", &S::SyncApproxMax),
      text("SmtpHost", &S::SmtpServer),
      port("SmtpPort", &S::SmtpPort),
      text("SmtpLogin", &S::SmtpLogin),
      password("SmtpPassword", &S::SmtpPassword),
      text("SmtpFrom", &S::SmtpFrom),
      text("SmtpSubject", &S::SmtpSubject),
      text("SmtpSuccessTemplate", &S::SmtpSuccessTemplate),
      text("SmtpErrorTemplate", &S::SmtpErrorTemplate),
  };
  return values;
}

// The tray clock's numbers, beside its flag word, in the order Save writes them.
const std::vector<V>& trayNumbers() {
  static const std::vector<V> values{
      number("BorderColor", &S::TrayBorderColor), number("BackgroundColor", &S::TrayBgColor),
      number("TextColor", &S::TrayTextColor),     number("TextSize", &S::TrayTextSize),
      number("BorderWidth", &S::TrayBorderSize),  number("SkinID", &S::TraySkinID),
  };
  return values;
}

const V* findValue(const std::vector<V>& values, const std::string& name) {
  for (const V& v : values)
    if (name == v.name) return &v;
  return nullptr;
}

// The members of one word: a stored word replaces these and no others.
void clearWord(TAKelvaneFlags& flags, TAKelvaneFlagWord word) {
  for (const auto& info : KelvaneFlagTable)
    if (info.word == word) flags.reset(info.flag);
}

std::string bytesOf(double value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

void TAKelvaneSettings::LoadOnce() {
  SetDefaults();
  Notes.clear();
  kept_.clear();
  otherBits_ = {};
  std::vector<settings_detail::UnusedValue> unused;
  Registry reg(Hive::CurrentUser);
  ValueReader read(reg, Notes, unused);
  const std::optional<int32_t> userView = LoadUserKey(read);
  LoadMachineSettings(read);
  LoadHosts(read, reg);
  machineView_ = wordOf(Flags, TAKelvaneFlagWord::Options) & viewMask();
  if (userView) replaceView(Flags, static_cast<uint32_t>(*userView));
  LoadTrayClock(read);
  FillDerivedPaths(unused);
  // What the settings hold in place of each value the load could not use, now that every
  // default and derived path is in.
  for (const auto& u : unused) kept_.push_back({u.key, u.name, StateOf(u.key, u.name)});
}

std::optional<int32_t> TAKelvaneSettings::LoadUserKey(ValueReader& read) {
  std::optional<int32_t> userView;
  if (read.open(Hive::CurrentUser, UserKey)) {
    read.into("Language", language_);
    read.into("Skin", skin_);
    userView = read.value<int32_t>(UserViewValue);
    if (userView) otherBits_.view = static_cast<uint32_t>(*userView) & ~viewMask();
    read.close();
  }
  return userView;
}

void TAKelvaneSettings::LoadMachineSettings(ValueReader& read) {
  if (read.open(Hive::LocalMachine, SettingsKey)) {
    read.into("InstallPath", installPath_);
    read.close();
  }
  if (installPath_.empty()) installPath_ = platform::programDir();

  if (!read.open(Hive::LocalMachine, SettingsKey)) return;
  for (const StoredValue& v : machineValues()) LoadMachineValue(read, v);
  read.into("TimeStamp", timeStamp_);
  read.into(SaveCountValue, saveCount_);
  read.into("DebugLevel", debugLevel_);
  read.close();
  // Earlier versions stored the server with the blanks typed round it, which no lookup
  // finds: whoever reads the hive gets the name alone.
  SmtpServer = platform::TrimBlanks(SmtpServer);
}

void TAKelvaneSettings::LoadMachineValue(ValueReader& read, const StoredValue& v) {
  switch (v.kind) {
    case StoredKind::Number:
      read.into(v.name, this->*v.number);
      break;
    case StoredKind::Port:
      read.port(v.name, this->*v.number);
      break;
    case StoredKind::Text:
      read.into(v.name, this->*v.text);
      break;
    case StoredKind::Password:
      read.password(v.name, this->*v.text);
      break;
    case StoredKind::Time:
      if (const auto time = read.value<double>(v.name)) {
        // Eight bytes that are no number at all would only poison the scheduler's arithmetic.
        if (std::isfinite(*time))
          ScheduleTime = *time;
        else
          read.note(v.name, "NOTE_NO_TIME", kNoTimeNote);
      }
      break;
    case StoredKind::FlagsWord:
      if (const auto word = read.value<int32_t>(v.name)) {
        clearWord(Flags, TAKelvaneFlagWord::Flags);
        IntToFlags(*word);
        otherBits_.flags = static_cast<uint32_t>(*word) & ~wordMask(TAKelvaneFlagWord::Flags);
      }
      break;
    case StoredKind::OptionsWord:
      if (const auto word = read.value<int32_t>(v.name)) {
        clearWord(Flags, TAKelvaneFlagWord::Options);
        IntToOptions(*word);
        otherBits_.options = static_cast<uint32_t>(*word) & ~wordMask(TAKelvaneFlagWord::Options);
      }
      break;
  }
}

void TAKelvaneSettings::LoadHosts(ValueReader& read, Registry& reg) {
  if (!read.open(Hive::LocalMachine, HostsKey)) return;
  // A line of another type is left out, with its note.
  for (const auto& name : reg.valueNames())
    if (auto line = read.value<std::string>(name)) HostList.push_back(std::move(*line));
  read.close();
}

void TAKelvaneSettings::LoadTrayClock(ValueReader& read) {
  if (!read.open(Hive::CurrentUser, TrayClockKey)) return;
  if (const auto word = read.value<int32_t>("Flags")) {
    clearWord(Flags, TAKelvaneFlagWord::Tray);
    IntToTrayFlags(*word);
    otherBits_.tray = static_cast<uint32_t>(*word) & ~wordMask(TAKelvaneFlagWord::Tray);
  }
  for (const StoredValue& v : trayNumbers()) read.into(v.name, this->*v.number);
  read.close();
}

void TAKelvaneSettings::FillDerivedPaths(std::vector<settings_detail::UnusedValue>& kept) {
  // A path stored empty (or not at all) follows the install path: a save leaves it so while
  // it is the one made here.
  const auto derive = [&](const char* name, std::string& path, const std::string& made) {
    if (!path.empty()) return;
    path = made;
    kept.push_back({SettingsKey, name});
  };
  derive("LogPath", LogPath, platform::defaultLogDir(installPath_));
  platform::forceDirectories(LogPath);  // a log folder that cannot be made only costs the log
  derive("SmtpSuccessTemplate", SmtpSuccessTemplate, installPath_ + "/Config/NotifySuccess.txt");
  derive("SmtpErrorTemplate", SmtpErrorTemplate, installPath_ + "/Config/NotifyError.txt");
}

int32_t TAKelvaneSettings::StoredWord(TAKelvaneFlagWord word) const {
  switch (word) {
    case TAKelvaneFlagWord::Flags:
      return static_cast<int32_t>(static_cast<uint32_t>(FlagsToInt()) | otherBits_.flags);
    case TAKelvaneFlagWord::Options:
      return static_cast<int32_t>((static_cast<uint32_t>(OptionsToInt()) & ~viewMask()) |
                                  machineView_ | otherBits_.options);
    case TAKelvaneFlagWord::Tray:
      break;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(TrayFlagsToInt()) | otherBits_.tray);
}

int32_t TAKelvaneSettings::UserViewWord() const {
  return static_cast<int32_t>((static_cast<uint32_t>(OptionsToInt()) & viewMask()) |
                              otherBits_.view);
}

std::string TAKelvaneSettings::StateOf(const std::string& key, const std::string& name) const {
  if (key == HostsKey) {
    std::string all;
    for (const std::string& line : HostList) all += line + '\n';
    return all;
  }
  if (key == UserKey) return std::to_string(UserViewWord());
  if (key == TrayClockKey) {
    if (const StoredValue* v = findValue(trayNumbers(), name))
      return std::to_string(this->*v->number);
    return std::to_string(StoredWord(TAKelvaneFlagWord::Tray));
  }
  const StoredValue* v = findValue(machineValues(), name);
  if (!v) return {};  // read only: never saved
  switch (v->kind) {
    case StoredKind::Number:
    case StoredKind::Port:
      return std::to_string(this->*v->number);
    case StoredKind::Text:
    case StoredKind::Password:
      return this->*v->text;
    case StoredKind::Time:
      return bytesOf(ScheduleTime);
    case StoredKind::FlagsWord:
      return std::to_string(StoredWord(TAKelvaneFlagWord::Flags));
    case StoredKind::OptionsWord:
      return std::to_string(StoredWord(TAKelvaneFlagWord::Options));
  }
  return {};
}

bool TAKelvaneSettings::Keeps(const std::string& key, const std::string& name) const {
  for (const KeptValue& k : kept_)
    if (k.key == key && (key == HostsKey || k.name == name)) return StateOf(key, name) == k.placed;
  return false;
}

void TAKelvaneSettings::KeepUntouched(const TAKelvaneSettings& loaded,
                                      const TAKelvaneSettings& asShown) {
  for (size_t i = 0; i < Flags.size(); ++i)
    if (Flags.test(i) == asShown.Flags.test(i)) Flags.set(i, loaded.Flags.test(i));
  if (HostList == asShown.HostList) HostList = loaded.HostList;
  if (ScheduleTime == asShown.ScheduleTime) ScheduleTime = loaded.ScheduleTime;
  for (const auto* values : {&machineValues(), &trayNumbers()})
    for (const StoredValue& v : *values) {
      if (v.number && this->*v.number == asShown.*v.number) this->*v.number = loaded.*v.number;
      if (v.text && this->*v.text == asShown.*v.text) this->*v.text = loaded.*v.text;
    }
}

void TAKelvaneSettings::StoreMachineValue(Registry& reg, const StoredValue& v,
                                          const StoredPasswords& passwords) const {
  switch (v.kind) {
    case StoredKind::Number:
    case StoredKind::Port:
      reg.writeInteger(v.name, this->*v.number);
      break;
    case StoredKind::Text:
      reg.writeString(v.name, this->*v.text);
      break;
    case StoredKind::Password:
      reg.writeString(v.name, v.text == &S::ProxyPassword    ? passwords.proxy
                              : v.text == &S::DialupPassword ? passwords.dialup
                                                             : passwords.smtp);
      break;
    case StoredKind::Time:
      reg.writeFloat(v.name, ScheduleTime);
      break;
    case StoredKind::FlagsWord:
      reg.writeInteger(v.name, StoredWord(TAKelvaneFlagWord::Flags));
      break;
    case StoredKind::OptionsWord:
      reg.writeInteger(v.name, StoredWord(TAKelvaneFlagWord::Options));
      break;
  }
}

void TAKelvaneSettings::StoreMachineValues(Registry& reg, const StoredPasswords& passwords) const {
  for (const StoredValue& v : machineValues())
    if (!Keeps(SettingsKey, v.name)) StoreMachineValue(reg, v, passwords);
}

std::optional<TAKelvaneSettings::SaveMark> TAKelvaneSettings::StoreMachineSettings(
    Registry& reg, const StoredPasswords& passwords) const {
  if (!reg.openKey(SettingsKey, true)) return std::nullopt;
  StoreMachineValues(reg, passwords);
  const SaveMark mark{
      packedLocalNow(),
      static_cast<int32_t>(static_cast<uint32_t>(integerIfStored(reg, SaveCountValue).value_or(0)) +
                           1)};
  reg.writeInteger("TimeStamp", mark.timeStamp);
  reg.writeInteger(SaveCountValue, mark.saveCount);
  reg.closeKey();
  return mark;
}

bool TAKelvaneSettings::StoreHosts(Registry& reg) const {
  // A list with a line the load could not use is left as it is until the list is changed.
  if (Keeps(HostsKey, "")) return true;
  if (reg.keyExists(HostsKey)) reg.deleteKey(HostsKey);
  if (!reg.openKey(HostsKey, true)) return false;
  for (size_t i = 0; i < HostList.size(); ++i)
    reg.writeString("Item" + std::to_string(i), HostList[i]);
  reg.closeKey();
  return true;
}

bool TAKelvaneSettings::StoreUserSettings(Registry& user) const {
  bool stored = false;
  if (user.openKey(UserKey, true)) {
    stored = true;
    if (!Keeps(UserKey, UserViewValue)) user.writeInteger(UserViewValue, UserViewWord());
    user.closeKey();
  }
  if (user.openKey(TrayClockKey, true)) {
    stored = true;
    if (!Keeps(TrayClockKey, "Flags"))
      user.writeInteger("Flags", StoredWord(TAKelvaneFlagWord::Tray));
    for (const StoredValue& v : trayNumbers())
      if (!Keeps(TrayClockKey, v.name)) user.writeInteger(v.name, this->*v.number);
    user.closeKey();
  }
  return stored;
}

bool TAKelvaneSettings::Save() {
  // A hive the readers call damaged is refused in their words, not written into: the
  // registry would refuse every write anyway, but only the hive's own message tells the user
  // what is wrong and where. (One this user may not write is a save that stores nothing.)
  for (Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
    bool damaged = false;
    if (const std::string problem = platform::hiveProblem(hive, &damaged); damaged)
      throw RegistryError(problem);
  }

  lastError_.clear();
  // The stored passwords are made first: a cipher failure must not leave half a save.
  const StoredPasswords passwords{EncryptText(ProxyPassword), EncryptText(DialupPassword),
                                  EncryptText(SmtpPassword)};

  // The per-user scope encloses the machine one so both commit back to back; the machine
  // part, which the service reads, commits first.
  RegistryTransaction userSave(Hive::CurrentUser);
  std::optional<SaveMark> mark;
  bool hostsStored = false;
  {
    RegistryTransaction machineSave(Hive::LocalMachine);
    Registry reg(Hive::LocalMachine);
    mark = StoreMachineSettings(reg, passwords);
    std::string refused = mark ? std::string() : reg.failure();
    hostsStored = StoreHosts(reg);
    if (!hostsStored && refused.empty()) refused = reg.failure();
    if (!mark || !hostsStored)
      lastError_ = refused.empty() ? "the machine's settings cannot be written to " +
                                         platform::machineHivePath()
                                   : std::move(refused);
    // A key that would not open leaves nothing to commit; one that did must land whole.
    if (!machineSave.commit() && (mark || hostsStored))
      throw RegistryError::setFailed("TimeStamp", machineSave.failure());
  }
  if (mark) {
    timeStamp_ = mark->timeStamp;
    saveCount_ = mark->saveCount;
  }

  Registry user(Hive::CurrentUser);
  const bool userStored = StoreUserSettings(user);
  if (!userSave.commit() && userStored) throw RegistryError::setFailed("Flags", userSave.failure());
  // A user's part whose keys would not even open is lost no less: where the save would
  // otherwise be said to have succeeded, it is said the same way. (A save whose machine part
  // failed says so already.)
  if (!userStored && mark && hostsStored)
    throw RegistryError::setFailed("Flags", user.failure().empty()
                                                ? "cannot write " + platform::userHivePath()
                                                : user.failure());
  return mark.has_value() && hostsStored;
}

bool TAKelvaneSettings::SetMustUpdate(bool adjust) {
  try {
    Registry reg(Hive::LocalMachine);
    if (!reg.openKey(SettingsKey, true)) return false;
    reg.writeInteger("MustUpdate", adjust ? 2 : 1);
    return true;
  } catch (const std::exception&) {
    return false;  // the request was not stored: the panel says so to the user
  }
}

void TAKelvaneSettings::SetLanguage(const std::string& id) {
  language_ = id;
  Registry reg(Hive::CurrentUser);
  if (reg.openKey(UserKey, true)) reg.writeString("Language", id);
  // The sibling scheduler service shares the panel's language when it is installed.
  Registry machine(Hive::LocalMachine);
  if (machine.openKey(ScheduleSettingsKey, false)) machine.writeString("Language", id);
}

void TAKelvaneSettings::SetSkin(const std::string& name) {
  skin_ = name;
  Registry reg(Hive::CurrentUser);
  if (reg.openKey(UserKey, true)) reg.writeString("Skin", name);
  Registry machine(Hive::LocalMachine);
  if (machine.openKey(ScheduleSettingsKey, false)) machine.writeString("Skin", name);
}

int32_t TAKelvaneSettings::TakeStoredMustUpdate(std::string* Why) {
  try {
    Registry reg(Hive::LocalMachine);
    if (!reg.openKey(SettingsKey, false)) return 0;
    return reg.takeInteger("MustUpdate").value_or(0);
  } catch (const std::exception& e) {
    if (Why) *Why = e.what();
    return 0;
  }
}

std::optional<TAKelvaneSaveStamp> TAKelvaneSettings::StoredStamp() {
  try {
    Registry reg(Hive::LocalMachine);
    if (!reg.openKeyReadOnly(SettingsKey)) return std::nullopt;
    return TAKelvaneSaveStamp{integerIfStored(reg, "TimeStamp"),
                              integerIfStored(reg, SaveCountValue)};
  } catch (const std::exception&) {
    return std::nullopt;  // a hive that cannot be read holds no save to compare with
  }
}

bool TAKelvaneSettings::IsModified() const {
  const auto stamp = StoredStamp();
  return stamp && ((stamp->Time && *stamp->Time != timeStamp_) ||
                   (stamp->Count && *stamp->Count != saveCount_));
}
