/*
 * Holds the panel's built-in texts by key, with helpers that read them or derive keys from names,
 * files and captions. BuiltInText searches kPanelStringTable by exact key. LocalName builds a key
 * from a prefix and a name, asks a language's string table for it, and falls back to the name.
 * SoundFileFault inspects a sound file and answers with the key of the message that describes what
 * is wrong with it. CommandTitle turns a menu caption into a box title. None of these keep state
 * beyond the constant array.
 */
#include "panel/common/PanelTexts.h"

#include <QFileInfo>
#include <cstring>

#include "components/language/AStringTable.h"
#include "settings/LoadNotes.h"

// Pairs of key and English text. Their order does not matter to BuiltInText, which scans every
// entry, but a duplicated key would leave every entry after its first unreachable. Texts with %s
// or %d are formats that their users fill in. The STORED_ and NOTE_ entries take their text from
// constants of the settings load, so the panel and the load say the same words.
const TPanelText kPanelStringTable[] = {
    {"ALL_ADDRESSES", "Use all addresses"},
    {"ADDRESS_NOT_LOCAL", "%s (not on this machine)"},
    {"ADDRESS_NONE", "%s (no address)"},
    {"SERVER_ADDRESS_REFUSED",
     "The stored server address \"%s\" is no address the servers can serve on: the service refuses "
     "it. It stays stored until you choose another."},
    {"SMTP_SERVER_REFUSED",
     "The stored SMTP server \"%s\" is no host name or IP address: no mail can be sent through it. "
     "It stays stored until you change it."},
    {"STORED_KEPT", "It stays stored until you change it."},
    {"BROADCAST_WITHOUT_SNTP",
     "Sending time to the multicast address is stored without the SNTP server: the service sends "
     "nothing. It stays stored until you change it."},
    {"SOURCE_BOTH_STORED",
     "Both the anycast and the multicast mode are stored: the service listens to multicast "
     "messages and sends no anycast request. Both stay stored until you choose a mode."},
    {"LAYOUT_NOT_LISTED",
     "The stored tray clock layout %s is not in the list. It stays stored until you choose "
     "another."},
    {"SAVE_SMTPSERVER",
     "The SMTP server must be a host name or an IP address (such as 192.168.0.1), without a port, "
     "a scheme or blanks!"},
    {"SAVE_NOSERVER", "Add a time server to query, or choose the anycast or multicast mode!"},
    {"AUTOSTART_ERROR", "The autostart entry could not be written:"},
    {"COUNTRY_GERMANY", "Germany"},
    {"COUNTRY_SWEDEN", "Sweden"},
    {"COUNTRY_UNITED_KINGDOM", "United Kingdom"},
    {"COUNTRY_UNITED_STATES", "United States"},
    {"DELETE_CAPTION", "Delete"},
    {"DELETE_ENTRY", "Are you sure that you want to delete the selected host entries?"},
    {"DELETE_FAILED", "Are you sure that you want to delete all failed host entries?"},
    {"DIALUP_PROFILE_KEPT", "The dial-up profile \"%s\" stays chosen as it was stored."},
    {"DIALUP_PROFILE_MISSING",
     "The dial-up profile \"%s\" is not in the phone book. It stays chosen as it was stored "
     "until you choose another."},
    {"DISPLAY_HOURS", "HOURS"},
    {"DISPLAY_MINUTES", "MIN"},
    {"DISPLAY_SECONDS", "SEC"},
    {"HOSTLIST_COL1", "Name"},
    {"HOSTLIST_COL2", "Description"},
    {"HOSTLIST_COL3", "Protocol"},
    {"HOSTLIST_COL4", "Country"},
    {"HOSTLIST_COL5", "State"},
    {"HOSTFILE_UNREADABLE",
     "The machine's server list (%s) cannot be read: %s. The list shown is "
     "the one that came with the program."},
    {"HOSTFILE_NOT_MEMBER",
     "Only root and the members of the group kelvane may read and change the machine's list."},
    {"LAST_UPDATE", "Last update:"},
    {"MSG_CONNECT_FAILED", "The connection to the given host failed"},
    {"MSG_CONNECTING", "Connecting to server..."},
    {"MSG_DIFF_HOURS",
     "The difference between server time and your system time is more than %d hours."},
    {"MSG_DIFF_MINUTES",
     "The difference between server time and your system time is more than %d minutes."},
    {"MSG_DIFF_MINUTE",
     "The difference between server time and your system time is more than %d minute."},
    {"MSG_INVALID_FORMAT", "The received data format is invalid"},
    {"MSG_INVALID_HOST", "The given hostname is unknown"},
    {"MSG_NOSYNC_HOURS",
     "Your system clock was not synchronized for %d hours. Please check your settings"},
    {"MSG_NOSYNC_MINUTES",
     "Your system clock was not synchronized for %d minutes. Please check your settings"},
    {"MSG_NOSYNC_MINUTE",
     "Your system clock was not synchronized for %d minute. Please check your settings"},
    {"MSG_PROXY_DENIED", "The connection was denied by the proxy server"},
    {"MSG_PROXY_INVALID", "The given proxy server was unreachable"},
    {"MSG_PROXY_LOGIN_FAILED", "The proxy server login failed"},
    {"MSG_PROXY_TIMEOUT", "The proxy server timed out"},
    {"MSG_SYNC_AUTO", "Your system clock was updated automatically."},
    {"MSG_SYNC_CHECK", "Please update your system clock."},
    {"MSG_SYNC_FAILED",
     "Clock update using time server '%s' failed. The following error occurred:"},
    {"MSG_SYNC_SUCCESS", "Your system clock was successfully updated using time server '%s'"},
    {"MSG_TIMEOUT", "The server has timed out"},
    {"PHONEBOOK_UNREADABLE", "The phone book of dial-up profiles (%s) cannot be read: %s."},
    {"PROGRAM_FAILED", "The program \"%s\" could not be started."},
    {"SAVE_CAPTION", "Save"},
    {"SAVE_CHANGES", "Do you want to save your changes?"},
    {"SAVE_ERROR", "The settings could not be saved:"},
    {"HELP_FAILED", "The help could not be opened: no web browser was found."},
    {"HELP_MISSING", "The help could not be opened: its pages were not found."},
    {"SAVE_MAILADDRESS",
     "The sender and the recipients must be mail addresses, such as ops@example.org or Name "
     "<ops@example.org>, several separated by commas!"},
    {"SAVE_MAILREQUIRED", "Enter the address to send the email to, or turn off \"Send email to\"!"},
    {"WEBSITE_FAILED", "The web site could not be opened: no web browser was found."},
    {"SAVE_PASSDIFFERENT",
     "The values of the network password and the password confirmation are different!"},
    {"SAVE_PROXYADDRESS",
     "The proxy address must be an IP address (such as 192.168.0.1) or a host name!"},
    {"SAVE_PROXYPORT", "The proxy port must be a number from 1 to 65535!"},
    {"SAVE_PROXYPASSDIFFERENT",
     "The values of the proxy password and the password confirmation are different!"},
    {"SAVE_SMTPPASSDIFFERENT",
     "The values of the SMTP password and the password confirmation are different!"},
    {"SAVE_SCHEDULETIME",
     "The time of day must be hours from 0 to 23 and minutes from 0 to 59, such as 07:30!"},
    {"SAVE_SERVERPROTOCOL",
     "Choose at least one protocol to serve, or turn off \"Enable Server Mode\"!"},
    {"SAVE_SMTPPORT", "The SMTP port must be a number from 1 to 65535!"},
    {"SAVE_SMTPREQUIRED", "To enable email notification, you need to specify a valid SMTP server!"},
    {"SAVE_SOUNDREQUIRED", "Select the sound file to play, or turn off \"Play sound\"!"},
    {"SETTINGS_NOTES", "Some stored settings could not be read; their defaults are used:"},
    // What a load of the settings says of a value it cannot use, in the load's own words.
    {"STORED_AS_SIZED", platform::kStoredAsSizedText},
    {"STORED_AS_TYPE", platform::kStoredAsTypeText},
    {"NOTE_WRONG_TYPE", platform::kWrongTypeText},
    {"NOTE_NO_PORT", kNoPortNote},
    {"NOTE_NO_TIME", kNoTimeNote},
    {"NOTE_SECRET_NOT_BASE64", kSecretNotBase64Note},
    {"NOTE_SECRET_OTHER_KEY", kSecretOtherKeyNote},
    {"NOTE_SECRET_NO_KEY", kSecretNoKeyNote},
    {"NOTE_USER_HIVE", kUserHiveNote},
    {"NOTE_LANGUAGE_MISSING",
     "The stored language '%s' has no language file: the panel is shown in %s; the stored choice "
     "stays until you choose a language"},
    {"NOTE_SKIN_MISSING",
     "The stored skin '%s' has no skin file that can be read: the panel is shown in its built-in "
     "look; the stored choice stays until you choose a skin"},
    {"SERVICE_ACCESS_DENIED", "Access denied!"},
    {"SERVICE_DESC", "Synchronizes local system clock with time servers"},
    {"SERVICE_NOT_INSTALLED", "The service is not installed"},
    {"SERVICE_NOT_RESPONDING", "The service is not responding"},
    {"SERVICE_KILL", "The service did not stop in time. Do you want to end the service's process?"},
    {"SERVICE_START_ERROR", "Cannot start service; The following error occurred:"},
    {"SERVICE_STARTED", "The service is running"},
    {"SERVICE_STARTING", "Starting service..."},
    {"SERVICE_STOP_ERROR", "Cannot stop service; The following error occurred:"},
    {"SERVICE_STOPPED", "The service was stopped"},
    {"SERVICE_STOPPING", "Stopping service..."},
    {"SKIN_DAYLIGHT", "Daylight"},
    {"SKIN_GRAPHITE", "Graphite"},
    {"SOUND_MISSING", "The sound file \"%s\" does not exist."},
    {"SOUND_NOTAFILE", "The sound file \"%s\" is a folder or a device, not a file."},
    {"SOUND_UNREADABLE", "The sound file \"%s\" cannot be read."},
    {"SOUND_FILES", "WAV Files (*.wav)"},
    {"TEXT_FILES", "Text Files (*.txt)"},
    {"SOURCELIST_COL1", "Hostname"},
    {"SOURCELIST_COL2", "Protocol"},
    {"TEST_ADDRFAILED", "Server Addresses failed!"},
    {"TEST_ADDRFAILED_ONE", "Server Address failed!"},
    {"TEST_CONNECTED", "Connected; Waiting for response..."},
    {"TEST_CONNECTING", "Connecting..."},
    {"TEST_DISCONNECTED", "Disconnected"},
    {"TEST_ERROR", "Error:"},
    {"TEST_ERROR_FORMAT", "Invalid data format!"},
    {"TEST_ERROR_NOANSWER", "No answer from host!"},
    {"TEST_ERROR_SOCKET", "Socket error!"},
    {"TEST_ERROR_TIMEOUT", "Server timeout!"},
    {"TEST_ERROR_UNKNOWN", "Unknown error!"},
    {"TEST_ERROR_UNKNOWNHOST", "Unknown host!"},
    {"TEST_SECONDS", "sec."},
    {"TEST_FAILED", "Failed!"},
    {"TEST_PROGRESS", "Server Test in progress. Please wait......"},
    {"TEST_STOPPING", "Stopping Server Test. Please wait......"},
    {"TEST_TIME", "Time received:"},
    {"TESTLIST_COL1", "Hostname"},
    {"TESTLIST_COL2", "Protocol"},
    {"TESTLIST_COL3", "Status"},
    {"TESTLIST_COL4", "Response"},
    {"TIME_UNITS_LARGE", "Minutes;Hours"},
    {"TIME_UNITS_SMALL", "Milliseconds;Seconds;Minutes"},
    {"TRAY_LAYOUT1", "Do not show Tray Clock"},
    {"TRAY_LAYOUT2", "Use predefined Layout"},
    {"TRAY_LAYOUT3", "Use custom Layout Settings"},
    {"UPDATE_ERROR", "The request could not be passed to the time service."},
};

// Worked out from the array's byte size where the full definition is visible: an array of N
// key-text pairs gives N. The header only sees an array of unknown bound, so the count is exported
// as its own constant.
const std::size_t kPanelStringTableCount = sizeof(kPanelStringTable) / sizeof(kPanelStringTable[0]);

// Linear search with strcmp, so key must not be null and must match in case: "save_caption" finds
// nothing.
const char* BuiltInText(const char* key) {
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    if (std::strcmp(kPanelStringTable[i].key, key) == 0) return kPanelStringTable[i].text;
  // A miss gives an empty string, not nullptr, so the result can always be printed or formatted.
  return "";
}

QString LocalName(const TAStringTable* table, const char* prefix, const QString& name) {
  // A null table or an empty name gives the name back unchanged, without building a key.
  if (!table || name.isEmpty()) return name;
  QString key = QString::fromLatin1(prefix);
  for (const QChar c : name)
    key += c.unicode() < 128 && c.isLetterOrNumber() ? c.toUpper() : QChar(u'_');
  // The table's answer for a key it lacks is taken to be empty, which is how the fallback below is
  // chosen.
  const QString local = table->Values(key);
  // An empty value counts as missing, so a language file cannot blank a name out; it shows in
  // English instead.
  return local.isEmpty() ? name : local;
}

const char* SoundFileFault(const QString& fileName) {
  const QFileInfo file(fileName);
  // An empty name counts as missing on its own, before exists() is asked.
  if (fileName.isEmpty() || !file.exists()) return "SOUND_MISSING";
  // The checks run in this order, so only the first fault found is reported: an existing folder or
  // device gives SOUND_NOTAFILE even when it also cannot be read.
  if (!file.isFile()) return "SOUND_NOTAFILE";
  if (!file.isReadable()) return "SOUND_UNREADABLE";
  // nullptr only when the path exists, is a regular file and is readable.
  return nullptr;
}

QString CommandTitle(const QString& caption) {
  // Keeps the text before the first tab, where a shortcut follows; section index 0 gives the whole
  // caption when there is no tab.
  const QString shown = caption.section(u'\t', 0, 0);
  QString title;
  // A single '&' is dropped and "&&" yields one '&'. For example, "Save && &Close" gives "Save &
  // Close". A lone '&' at the very end is dropped as well, since it has no second character to
  // pair with.
  for (qsizetype i = 0; i < shown.size(); ++i) {
    if (shown[i] != u'&') {
      title += shown[i];
    } else if (i + 1 < shown.size() && shown[i + 1] == u'&') {
      title += u'&';
      // Skips the second '&' of the pair, so it is not seen again as the start of a mark.
      ++i;
    }
  }
  // Trimmed before the endings are tested, so trailing blanks cannot hide an ellipsis or an
  // exclamation mark.
  title = title.trimmed();
  // Each ending is tested once, in this order, on what the previous chop left. For example,
  // "Wait!..." loses "..." and then "!", giving "Wait". But "Go...!" loses only "!", keeping its
  // dots, because "..." was tested first. "Go!!" keeps one "!".
  for (const QString& end : {QStringLiteral("..."), QStringLiteral("\u2026"), QStringLiteral("!")})
    if (title.endsWith(end)) title.chop(end.size());
  // Trimmed again so a blank before a removed ending goes too: "Connect ..." gives "Connect", not
  // "Connect ".
  return title.trimmed();
}
