#pragma once
// The shared configuration of the service, the panel and the wizard. It lives in the
// registry, so the three programs meet there and nowhere else: the machine hive holds what
// the service does, the per-user hive how the panel and the tray clock look. Stored passwords
// go through the cipher of settings/cipher.h; the status of the last synchronization, stored
// beside the settings, is settings/AKelvaneClockStatus.h.
//
// Errors: Save, SetLanguage and SetSkin let the registry's RegistryError ("Failed to set data
// for '...'") and the cipher's CipherError (a key file that cannot be read) reach the caller;
// both derive from std::runtime_error. Load throws only for a machine hive it cannot read: a
// value it cannot use costs only that value (see Notes). The operations the service calls
// once a second (TakeStoredMustUpdate, StoredStamp, IsModified) never throw.
//
// The class does not lock: a program that shares one object between threads copies it,
// loads the copy and swaps it in (it is a plain value).
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/datetime.h"
#include "platform/core/localtext.h"
#include "platform/core/portnumber.h"
#include "settings/AKelvaneSaveStamp.h"

namespace platform {
class Registry;
}
namespace settings_detail {
class ValueReader;
struct UnusedValue;
}  // namespace settings_detail

// Every on/off setting of the system. The order is the stored order of the set; the bit
// each member takes in its registry word is in KelvaneFlagTable, not in this order.
enum TAKelvaneFlag : int {
  fAutoStart,
  fSyncClock,
  fViewLocalTime,
  fViewServerTime,
  fViewTimeDiff,
  fViewMenu,
  fViewToolbar,
  fViewStatusbar,
  fScheduleDaily,
  fScheduleStartup,
  fSchedulePeriodic,
  fScheduleAuto,
  fServerMode,
  fDialup,
  fDialupConnect,
  fDialupHangup,
  fProxyMode,
  fClientAnycast,
  fClientMulticast,
  fServerMulticast,
  fSuccessMessage,
  fSuccessSound,
  fErrorMessage,
  fErrorSound,
  fWarningMessage,
  fDiffWarning,
  fLogMode,
  fLogClientError,
  fLogClientRequest,
  fLogClientDetail,
  fLogServerError,
  fLogServerRequest,
  fLogServerDetail,
  fServerTimeTcp,
  fServerTimeUdp,
  fServerDaytimeTcp,
  fServerDaytimeUdp,
  fServerDaytimeLcl,
  fServerSntp,
  fScheduleStartupDelay,
  fAutoStartTray,
  fAutoStartTrayClock,
  fSmtpAuth,
  fSuccessEmail,
  fErrorEmail,
  fTrayEnabled,
  fTrayTransparent,
  fTrayBold,
  fTrayNoBorder,
  fTrayDate,
  fTraySeconds,
  fTrayWeekday,
  fSyncApprox,
  fSyncApproxAlways,
};
inline constexpr int kKelvaneFlagCount = 54;

// A set of flags: Flags.test(fSyncClock), Flags.set(fServerMode), Flags.reset(fDialup).
using TAKelvaneFlags = std::bitset<kKelvaneFlagCount>;

// The three registry words a flag can live in: "Flags" and "Options" of SettingsKey, and
// "Flags" of TrayClockKey.
enum class TAKelvaneFlagWord { Flags, Options, Tray };

struct TAKelvaneFlagInfo {
  TAKelvaneFlag flag;
  TAKelvaneFlagWord word;
  uint32_t mask;
  bool isDefault;  // added by SetDefaults
};

inline constexpr std::array<TAKelvaneFlagInfo, kKelvaneFlagCount> KelvaneFlagTable{{
    {fAutoStart, TAKelvaneFlagWord::Options, 0x1, true},
    {fSyncClock, TAKelvaneFlagWord::Flags, 0x1, true},
    {fViewLocalTime, TAKelvaneFlagWord::Options, 0x2, true},
    {fViewServerTime, TAKelvaneFlagWord::Options, 0x4, true},
    {fViewTimeDiff, TAKelvaneFlagWord::Options, 0x8, true},
    {fViewMenu, TAKelvaneFlagWord::Options, 0x1000, true},
    {fViewToolbar, TAKelvaneFlagWord::Options, 0x400, true},
    {fViewStatusbar, TAKelvaneFlagWord::Options, 0x800, true},
    {fScheduleDaily, TAKelvaneFlagWord::Flags, 0x2, false},
    {fScheduleStartup, TAKelvaneFlagWord::Flags, 0x4, true},
    {fSchedulePeriodic, TAKelvaneFlagWord::Flags, 0x8, true},
    {fScheduleAuto, TAKelvaneFlagWord::Flags, 0x10, false},
    {fServerMode, TAKelvaneFlagWord::Flags, 0x20, false},
    {fDialup, TAKelvaneFlagWord::Flags, 0x40, false},
    {fDialupConnect, TAKelvaneFlagWord::Flags, 0x80, false},
    {fDialupHangup, TAKelvaneFlagWord::Flags, 0x100, false},
    {fProxyMode, TAKelvaneFlagWord::Flags, 0x200, false},
    {fClientAnycast, TAKelvaneFlagWord::Flags, 0x800000, false},
    {fClientMulticast, TAKelvaneFlagWord::Flags, 0x1000000, false},
    {fServerMulticast, TAKelvaneFlagWord::Flags, 0x2000000, false},
    {fSuccessMessage, TAKelvaneFlagWord::Options, 0x10, true},
    {fSuccessSound, TAKelvaneFlagWord::Options, 0x20, false},
    {fErrorMessage, TAKelvaneFlagWord::Options, 0x40, true},
    {fErrorSound, TAKelvaneFlagWord::Options, 0x80, true},
    {fWarningMessage, TAKelvaneFlagWord::Options, 0x100, true},
    {fDiffWarning, TAKelvaneFlagWord::Options, 0x200, true},
    {fLogMode, TAKelvaneFlagWord::Flags, 0x400, true},
    {fLogClientError, TAKelvaneFlagWord::Flags, 0x800, true},
    {fLogClientRequest, TAKelvaneFlagWord::Flags, 0x1000, true},
    {fLogClientDetail, TAKelvaneFlagWord::Flags, 0x2000, false},
    {fLogServerError, TAKelvaneFlagWord::Flags, 0x4000, true},
    {fLogServerRequest, TAKelvaneFlagWord::Flags, 0x8000, true},
    {fLogServerDetail, TAKelvaneFlagWord::Flags, 0x10000, false},
    {fServerTimeTcp, TAKelvaneFlagWord::Flags, 0x20000, false},
    {fServerTimeUdp, TAKelvaneFlagWord::Flags, 0x40000, false},
    {fServerDaytimeTcp, TAKelvaneFlagWord::Flags, 0x80000, false},
    {fServerDaytimeUdp, TAKelvaneFlagWord::Flags, 0x100000, false},
    {fServerDaytimeLcl, TAKelvaneFlagWord::Flags, 0x200000, false},
    {fServerSntp, TAKelvaneFlagWord::Flags, 0x400000, false},
    {fScheduleStartupDelay, TAKelvaneFlagWord::Flags, 0x4000000, false},
    {fAutoStartTray, TAKelvaneFlagWord::Options, 0x2000, true},
    {fAutoStartTrayClock, TAKelvaneFlagWord::Options, 0x4000, true},
    {fSmtpAuth, TAKelvaneFlagWord::Options, 0x8000, false},
    {fSuccessEmail, TAKelvaneFlagWord::Options, 0x10000, false},
    {fErrorEmail, TAKelvaneFlagWord::Options, 0x20000, false},
    {fTrayEnabled, TAKelvaneFlagWord::Options, 0x40000, false},
    {fTrayTransparent, TAKelvaneFlagWord::Tray, 0x2, true},
    {fTrayBold, TAKelvaneFlagWord::Tray, 0x20, false},
    {fTrayNoBorder, TAKelvaneFlagWord::Tray, 0x10, true},
    {fTrayDate, TAKelvaneFlagWord::Tray, 0x8, true},
    {fTraySeconds, TAKelvaneFlagWord::Tray, 0x4, false},
    {fTrayWeekday, TAKelvaneFlagWord::Tray, 0x40, true},
    {fSyncApprox, TAKelvaneFlagWord::Flags, 0x8000000, false},
    {fSyncApproxAlways, TAKelvaneFlagWord::Flags, 0x10000000, false},
}};

// The flags SetDefaults adds.
TAKelvaneFlags KelvaneDefaultFlags();

// Protocol of a server-list line, of the clock status and of the result record.
enum ProtocolIndex : int {
  piSntp = 0,
  piTimeTcp = 1,
  piTimeUdp = 2,
  piDaytimeTcp = 3,
  piDaytimeUdp = 4,
  piNist = 5,
};

// Registry keys. SettingsKey, HostsKey and ScheduleSettingsKey are in the machine hive,
// UserKey and TrayClockKey in the per-user hive.
inline constexpr const char* SettingsKey =
    "System\\CurrentControlSet\\Services\\KelvaneSync\\Settings";
inline constexpr const char* HostsKey =
    "System\\CurrentControlSet\\Services\\KelvaneSync\\Settings\\Hosts";
inline constexpr const char* UserKey = "Software\\KelvaneSync";
inline constexpr const char* TrayClockKey = "Software\\KelvaneSync\\TrayClock";
inline constexpr const char* ScheduleSettingsKey =
    "System\\CurrentControlSet\\Services\\KelvaneSchedule\\Settings";

// The view options (which panels and bars the panel shows) of each user, under UserKey: the
// Options word's view bits. Where a user has none, the machine's Options word gives them.
inline constexpr const char* UserViewValue = "ViewOptions";

// A port a connection can be made to (the mail server's, the proxy's). The settings dialog
// stores none outside it, and a load reads one outside it as no setting.
using platform::IsPortNumber;

// Beside "TimeStamp", every save also counts itself here: two saves in one two-second step
// share their TimeStamp, and a reader must notice the second one as well.
inline constexpr const char* SaveCountValue = "SaveCount";

class TAKelvaneSettings {
 public:
  TAKelvaneSettings();

  // Read-only: they change only through Load, Save and the setters below.
  const std::string& InstallPath() const { return installPath_; }
  const std::string& Language() const { return language_; }
  const std::string& Skin() const { return skin_; }
  int32_t TimeStamp() const { return timeStamp_; }
  int32_t DebugLevel() const { return debugLevel_; }
  // The save counter as last loaded or saved (0 when none was stored).
  int32_t SaveCount() const { return saveCount_; }

  TAKelvaneFlags Flags;
  // Lines "host=protocol index", in query order.
  std::vector<std::string> HostList;
  std::string ServerAddr;
  std::string ProxyAddr;
  int32_t ProxyPort = 0;
  std::string ProxyLogin;
  std::string ProxyPassword;
  std::string LogPath;
  int32_t MaxLogTime = 0;
  int32_t ScheduleInterval = 0;
  int32_t ScheduleDelay = 0;
  platform::TDateTime ScheduleTime = 0;
  std::string DialupProfile;
  std::string DialupLogin;
  std::string DialupPassword;
  std::string SuccessSound;
  std::string ErrorSound;
  std::string SuccessEmail;
  std::string ErrorEmail;
  int32_t WarningTime = 0;
  int32_t MaxDiffTime = 0;
  int32_t MulticastInterval = 0;
  int32_t SyncMinDiff = 0;
  int32_t SyncMaxDiff = 0;
  int32_t SyncApproxDiff = 0;
  int32_t SyncApproxMax = 0;
  int32_t TraySkinID = 0;
  int32_t TrayTextSize = 0;
  int32_t TrayBorderSize = 0;
  int32_t TrayTextColor = 0;  // 0x00BBGGRR
  int32_t TrayBorderColor = 0;
  int32_t TrayBgColor = 0;
  std::string SmtpServer;
  int32_t SmtpPort = 0;
  std::string SmtpLogin;
  std::string SmtpPassword;
  std::string SmtpFrom;
  std::string SmtpSubject;
  std::string SmtpSuccessTemplate;
  std::string SmtpErrorTemplate;

  // Empties the server list, gives every number, Language, Skin and InstallPath its default
  // and adds the default flags; other texts, ScheduleTime and TimeStamp stay.
  void SetDefaults();
  // SetDefaults, then everything stored, all of it from one state of the registry. A value
  // it cannot use costs only itself: one of the wrong type, a port or a time that is none
  // keeps its default (a server-list line of the wrong type is left out), a password the
  // cipher cannot read (not Base64, stored under another key, a key file that cannot be
  // read) reads as empty; each is named once in Notes and kept as it is stored by the next
  // Save while its setting is not changed. Each word of the flag set that is stored replaces
  // the members of its own word only. A machine hive that cannot be read (damaged, or out of
  // reach: a read-only file system it cannot be read on) throws its problem in words once the
  // user's part is read; one this user has no right to read gives the defaults. The view
  // options come from the user's UserViewValue where it is stored, else from the machine.
  void Load();
  // What the last Load could not use, one text a value, naming it and its key and saying
  // why: "'MaxLogAge' in HKLM\\System\\...\\Settings is stored as REG_SZ, not as REG_DWORD:
  // its default is used". The programs log their English and show them in the user's language.
  std::vector<platform::LocalText> Notes;
  // Writes everything but Language, Skin, InstallPath and DebugLevel with a new TimeStamp
  // and save count; a value the last Load could not use stays as it is stored while its
  // setting holds what the load gave in its place. The machine part (settings and server
  // list) is one transaction, so a reader never sees half of it; the per-user part (tray
  // clock and view options) follows.
  // The machine's view options stay as they were loaded: one user's view is never made
  // everyone's. True when the machine part was stored; false when this process may not
  // write it (nothing of it is written, the per-user part is); LastError then says why.
  [[nodiscard]] bool Save();
  // Why the last Save stored no machine part, in the hive's own words ("cannot write F:
  // Read-only file system"); empty after a Save that stored it.
  const std::string& LastError() const { return lastError_; }
  // A window's guard for what it cannot show as stored: every setting (each flag alone) that
  // holds what the window's controls gave right after it was filled (asShown), the user not
  // having changed it, gets back what was loaded (a text longer than an edit holds, bytes that
  // are not UTF-8, a number a control clamps, a flag a rule of the window drops).
  void KeepUntouched(const TAKelvaneSettings& loaded, const TAKelvaneSettings& asShown);
  // Asks the running service for an immediate synchronization ("MustUpdate" 2 when adjust,
  // else 1). False when the settings key cannot be written.
  bool SetMustUpdate(bool adjust);
  void SetLanguage(const std::string& id);
  void SetSkin(const std::string& name);

  // The running service's side of the request: reads and deletes "MustUpdate" in one step,
  // so a request written meanwhile is never lost. 0 when there is none; a value that is no
  // number is deleted all the same (it would trip every poll), 0 is returned and *Why says
  // what was wrong.
  static int32_t TakeStoredMustUpdate(std::string* Why = nullptr);
  // Which save the machine hive holds: "TimeStamp" and the save counter, each empty where
  // it is not stored as a number. Empty as a whole when the settings key cannot be read.
  static std::optional<TAKelvaneSaveStamp> StoredStamp();
  // True when a save happened since this object was loaded or saved: a stored "TimeStamp"
  // or save counter differs from what this object holds (one that is not stored tells
  // nothing).
  bool IsModified() const;

  // Every value alike, the stored ones and what Load and Save keep beside them.
  bool operator==(const TAKelvaneSettings&) const = default;

  // The stored form of a password, and back (settings/cipher.h).
  static std::string EncryptText(const std::string& plain);
  static std::string DecryptText(const std::string& stored);

  // The set and its three registry words; unpacking only adds members.
  void IntToFlags(int32_t word);
  int32_t FlagsToInt() const;
  void IntToOptions(int32_t word);
  int32_t OptionsToInt() const;
  void IntToTrayFlags(int32_t word);
  int32_t TrayFlagsToInt() const;

 public:
  // A value of a key and the setting that holds it (the tables of the keys are the load's).
  struct StoredValue;

 private:
  // A value the last Load could not use, and what its setting held once the load was done: a
  // Save leaves the value as it is stored while the setting still holds that.
  struct KeptValue {
    std::string key, name, placed;
    bool operator==(const KeptValue&) const = default;
  };
  // The parts of Load, by hive and kind; each notes what it cannot use.
  void LoadOnce();
  std::optional<int32_t> LoadUserKey(settings_detail::ValueReader& read);
  void LoadMachineSettings(settings_detail::ValueReader& read);
  void LoadMachineValue(settings_detail::ValueReader& read, const StoredValue& value);
  void LoadHosts(settings_detail::ValueReader& read, platform::Registry& reg);
  void LoadTrayClock(settings_detail::ValueReader& read);
  void FillDerivedPaths(std::vector<settings_detail::UnusedValue>& kept);
  // What a setting holds, in one text, for KeptValue.
  std::string StateOf(const std::string& key, const std::string& name) const;
  bool Keeps(const std::string& key, const std::string& name) const;
  // The words a save writes: the members' bits, the machine's view bits in Options, and the
  // bits no member uses as they were stored (a later version may use them).
  int32_t StoredWord(TAKelvaneFlagWord word) const;
  int32_t UserViewWord() const;
  // The parts of Save. The passwords come in their stored form, made before anything is
  // written; what a save stamps the settings with goes back to the object once committed.
  struct StoredPasswords {
    std::string proxy, dialup, smtp;
  };
  struct SaveMark {
    int32_t timeStamp, saveCount;
  };
  // The settings key with its stamp; none when the key cannot be opened for writing.
  std::optional<SaveMark> StoreMachineSettings(platform::Registry& reg,
                                               const StoredPasswords& passwords) const;
  void StoreMachineValues(platform::Registry& reg, const StoredPasswords& passwords) const;
  void StoreMachineValue(platform::Registry& reg, const StoredValue& value,
                         const StoredPasswords& passwords) const;
  // The server list, written anew; false when its key cannot be opened for writing.
  bool StoreHosts(platform::Registry& reg) const;
  // The view options and the tray clock; false when neither key could be opened.
  bool StoreUserSettings(platform::Registry& user) const;

  std::string installPath_;
  std::string language_;
  std::string skin_;
  int32_t timeStamp_ = 0;
  int32_t debugLevel_ = 0;
  int32_t saveCount_ = 0;
  std::string lastError_;
  uint32_t machineView_ = 0;  // the view bits of the machine's Options word
  std::vector<KeptValue> kept_;
  struct OtherBits {
    uint32_t flags = 0, options = 0, tray = 0, view = 0;
    bool operator==(const OtherBits&) const = default;
  } otherBits_;
};
