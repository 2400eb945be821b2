#pragma once
// The host file: the known time servers that the panel's and the wizard's server lists offer.
// An INI file with one section per protocol (SNTP, TimeTCP, TimeUDP, DaytimeTCP, DaytimeUDP,
// NIST: the protocol index order) whose keys are host names and whose values are
// "description;country;state". Section and key names are matched without regard to case and
// a key occurs once in its section: of keys repeated in any case, the first counts.
//
// Where it is: the list the system ships stays as installed, read-only, beside the programs
// ("config/hosts.dat" below the program's folder; /usr/share/kelvane/config on an installed
// system). A user's edits go to the machine's own copy beside the machine hive
// (/var/lib/kelvane/hosts.dat, or below KELVANE_ROOT on a stage), which root and the group
// kelvane may write. Reading takes the first file found of: the machine's copy, its backup,
// then the program folder's config/hosts.dat, config/hosts.bak, hosts.dat and hosts.bak.
// A save always writes the machine's copy, after keeping the file it replaces as its backup
// (hosts.bak beside it), so the backup always holds the last complete list.
//
// Failures: a file that cannot be read gives no entries; a save that fails answers false with
// the message to show. Nothing is thrown.
#include <QList>
#include <QString>
#include <string>
#include <vector>

namespace platform {
class IniFile;
}

// One server of the host file.
struct THostFileEntry {
  QString Host;
  QString Description;
  int ProtocolIndex = 0;
  QString Country;
  QString State;
};

// A time server's name as the host file and the server list hold it: not empty, without
// blanks, "=" or control characters, and not starting with ";" or "[" (a comment or a section
// in the host file). Every window that takes a typed name asks this, on the name trimmed.
bool IsValidHostName(const QString& name);

// Whether text holds a control or format character, or a line or paragraph separator: none of
// them may stand in a field of the host file.
bool HasControlCharacter(const QString& text);

// The fields of a host-file value, split from the right: without ";" the whole value is the
// description; with one, the part after it is the country; with more, the part after the last
// is the state, the part before it the country, and the rest (";" and all) the description.
void SplitHostValue(const QString& value, QString& description, QString& country, QString& state);
// The value the host file stores: description ";" country ";" state, always both separators.
QString JoinHostValue(const QString& description, const QString& country, const QString& state);

// The machine's copy of the host file, which saves write, and its backup.
std::string MachineHostFile();
std::string MachineHostBackup();
// The files a reader tries, in order, for programs in programFolder.
std::vector<std::string> HostFileSearchOrder(const std::string& programFolder);
// A host file a reader passed over: it may be there, but it cannot be read (a user outside the
// group kelvane is refused the machine's folder).
struct THostFileFault {
  std::string Path;
  int Error = 0;  // errno of the refusal; 0 when no file was passed over
};
// The first of HostFileSearchOrder that can be read; empty when there is none. A file that
// cannot be looked at or opened (for a cause other than not being there) is passed over for the
// next, and the first one passed over is named in *passedOver, so that a caller can say whose
// list it shows.
std::string FindHostFile(const std::string& programFolder, THostFileFault* passedOver = nullptr);

// Appends the entries of one protocol's section, in file order: the first of keys repeated in
// any case, empty keys left out, each value split as SplitHostValue does.
void ReadHostSection(const platform::IniFile& file, int protocolIndex,
                     QList<THostFileEntry>& entries);
// Every entry of a host file, section by section in protocol index order; none when the file
// cannot be read (*readError, when given, is then its errno; 0 when it was read or is not
// there).
QList<THostFileEntry> ReadHostFile(const std::string& path, int* readError = nullptr);

// Writes the entries into the machine's copy (the file it replaces kept as the backup): each
// into the section of its protocol, in list order; an entry of an unknown protocol is left
// out, and of entries of one host (in any case) and protocol the later wins. False with a
// message naming the file and the cause when it cannot be written; for a missing right the
// message says who may save. The machine's folder is never made here: the installation makes
// it with the group's rights. shown is the fault of the read the entries came from: a machine's
// copy that could not be read is never replaced by a list that may lack its entries.
[[nodiscard]] bool WriteHostFile(const QList<THostFileEntry>& entries, QString& error,
                                 const THostFileFault& shown = {});
