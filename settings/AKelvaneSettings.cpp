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
    Notes.push_back(own + ": the user's own settings are the defaults");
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

void TAKelvaneSettings::LoadOnce() {
  SetDefaults();

  Notes.clear();
  Registry reg(Hive::CurrentUser);
  ValueReader read(reg, Notes);
  std::optional<int32_t> userView;
  if (read.open(Hive::CurrentUser, UserKey)) {
    read.into("Language", language_);
    read.into("Skin", skin_);
    userView = read.value<int32_t>(UserViewValue);
    read.close();
  }

  if (read.open(Hive::LocalMachine, SettingsKey)) {
    read.into("InstallPath", installPath_);
    read.close();
  }
  if (installPath_.empty()) installPath_ = platform::programDir();

  if (read.open(Hive::LocalMachine, SettingsKey)) {
    if (const auto flags = read.value<int32_t>("Flags")) {
      Flags.reset();
      IntToFlags(*flags);
    }
    if (const auto options = read.value<int32_t>("Options")) IntToOptions(*options);
    read.into("LocalIp", ServerAddr);
    read.into("ProxyAddr", ProxyAddr);
    read.port("ProxyPort", ProxyPort);
    read.into("ProxyLogin", ProxyLogin);
    read.password("ProxyPassword", ProxyPassword);
    read.into("LogPath", LogPath);
    read.into("MaxLogAge", MaxLogTime);
    read.into("ScheduleDelay", ScheduleDelay);
    read.into("ScheduleInterval", ScheduleInterval);
    if (const auto time = read.value<double>("ScheduleTime")) {
      // Eight bytes that are no number at all would only poison the scheduler's arithmetic.
      if (std::isfinite(*time))
        ScheduleTime = *time;
      else
        read.note("ScheduleTime", "holds no time");
    }
    read.into("DialupProfile", DialupProfile);
    read.into("DialupLogin", DialupLogin);
    read.password("DialupPassword", DialupPassword);
    read.into("SuccessSound", SuccessSound);
    read.into("ErrorSound", ErrorSound);
    read.into("SuccessEmail", SuccessEmail);
    read.into("ErrorEmail", ErrorEmail);
    read.into("WarningTime", WarningTime);
    read.into("MaxDiffTime", MaxDiffTime);
    read.into("MulticastInterval", MulticastInterval);
    read.into("SyncMinDiff", SyncMinDiff);
    read.into("SyncMaxDiff", SyncMaxDiff);
    read.into("SyncApproxDiff", SyncApproxDiff);
    read.into("SyncApproxMax", SyncApproxMax);
    read.into("TimeStamp", timeStamp_);
    read.into(SaveCountValue, saveCount_);
    read.into("DebugLevel", debugLevel_);
    read.into("SmtpHost", SmtpServer);
    // Earlier versions stored the server with the blanks typed round it, which no lookup
    // finds: whoever reads the hive gets the name alone.
    SmtpServer = platform::TrimBlanks(SmtpServer);
    read.port("SmtpPort", SmtpPort);
    read.into("SmtpLogin", SmtpLogin);
    read.password("SmtpPassword", SmtpPassword);
    read.into("SmtpFrom", SmtpFrom);
    read.into("SmtpSubject", SmtpSubject);
    read.into("SmtpSuccessTemplate", SmtpSuccessTemplate);
    read.into("SmtpErrorTemplate", SmtpErrorTemplate);
    read.close();
  }

  if (read.open(Hive::LocalMachine, HostsKey)) {
    // A line of another type is left out, with its note.
    for (const auto& name : reg.valueNames())
      if (auto line = read.value<std::string>(name)) HostList.push_back(std::move(*line));
    read.close();
  }
  machineView_ = wordOf(Flags, TAKelvaneFlagWord::Options) & viewMask();
  if (userView) replaceView(Flags, static_cast<uint32_t>(*userView));

  if (read.open(Hive::CurrentUser, TrayClockKey)) {
    if (const auto flags = read.value<int32_t>("Flags")) IntToTrayFlags(*flags);
    read.into("BorderColor", TrayBorderColor);
    read.into("BackgroundColor", TrayBgColor);
    read.into("TextColor", TrayTextColor);
    read.into("TextSize", TrayTextSize);
    read.into("BorderWidth", TrayBorderSize);
    read.into("SkinID", TraySkinID);
    read.close();
  }

  if (LogPath.empty()) LogPath = platform::defaultLogDir(installPath_);
  platform::forceDirectories(LogPath);  // a log folder that cannot be made only costs the log

  if (SmtpSuccessTemplate.empty()) SmtpSuccessTemplate = installPath_ + "/Config/NotifySuccess.txt";
  if (SmtpErrorTemplate.empty()) SmtpErrorTemplate = installPath_ + "/Config/NotifyError.txt";
}

void TAKelvaneSettings::StoreMachineValues(Registry& reg, const StoredPasswords& passwords) const {
  reg.writeInteger("Flags", FlagsToInt());
  reg.writeInteger(
      "Options",
      static_cast<int32_t>((static_cast<uint32_t>(OptionsToInt()) & ~viewMask()) | machineView_));
  reg.writeString("LocalIp", ServerAddr);
  reg.writeString("ProxyAddr", ProxyAddr);
  reg.writeInteger("ProxyPort", ProxyPort);
  reg.writeString("ProxyLogin", ProxyLogin);
  reg.writeString("ProxyPassword", passwords.proxy);
  reg.writeString("LogPath", LogPath);
  reg.writeInteger("MaxLogAge", MaxLogTime);
  reg.writeInteger("ScheduleDelay", ScheduleDelay);
  reg.writeInteger("ScheduleInterval", ScheduleInterval);
  reg.writeFloat("ScheduleTime", ScheduleTime);
  reg.writeString("DialupProfile", DialupProfile);
  reg.writeString("DialupLogin", DialupLogin);
  reg.writeString("DialupPassword", passwords.dialup);
  reg.writeString("SuccessSound", SuccessSound);
  reg.writeString("ErrorSound", ErrorSound);
  reg.writeString("SuccessEmail", SuccessEmail);
  reg.writeString("ErrorEmail", ErrorEmail);
  reg.writeInteger("WarningTime", WarningTime);
  reg.writeInteger("MaxDiffTime", MaxDiffTime);
  reg.writeInteger("MulticastInterval", MulticastInterval);
  reg.writeInteger("SyncMinDiff", SyncMinDiff);
  reg.writeInteger("SyncMaxDiff", SyncMaxDiff);
  reg.writeInteger("SyncApproxDiff", SyncApproxDiff);
  reg.writeInteger("SyncApproxMax", SyncApproxMax);
  reg.writeString("SmtpHost", SmtpServer);
  reg.writeInteger("SmtpPort", SmtpPort);
  reg.writeString("SmtpLogin", SmtpLogin);
  reg.writeString("SmtpPassword", passwords.smtp);
  reg.writeString("SmtpFrom", SmtpFrom);
  reg.writeString("SmtpSubject", SmtpSubject);
  reg.writeString("SmtpSuccessTemplate", SmtpSuccessTemplate);
  reg.writeString("SmtpErrorTemplate", SmtpErrorTemplate);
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
    user.writeInteger(UserViewValue,
                      static_cast<int32_t>(static_cast<uint32_t>(OptionsToInt()) & viewMask()));
    user.closeKey();
  }
  if (user.openKey(TrayClockKey, true)) {
    stored = true;
    user.writeInteger("Flags", TrayFlagsToInt());
    user.writeInteger("BorderColor", TrayBorderColor);
    user.writeInteger("BackgroundColor", TrayBgColor);
    user.writeInteger("TextColor", TrayTextColor);
    user.writeInteger("TextSize", TrayTextSize);
    user.writeInteger("BorderWidth", TrayBorderSize);
    user.writeInteger("SkinID", TraySkinID);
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
