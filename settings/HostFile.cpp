/*
 * Finds, reads and saves the host file of time servers. FindHostFile walks HostFileSearchOrder,
 * which puts the machine's copy and its backup before the program folder's files, and returns the
 * first path that opens. ReadHostFile then loads that path through platform::IniFile and fills one
 * entry per key with ReadHostSection, splitting each value with SplitHostValue. WriteHostFile goes
 * the other way: it copies the current machine file to the backup, rebuilds every protocol section
 * from the list, and saves. Saving only ever touches MachineHostFile and MachineHostBackup.
 */
#include "settings/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <cerrno>

#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/files/inifile.h"
#include "settings/Protocols.h"

namespace {

// The places below the program's folder, in the order tried after the machine's copy.
const char* const kProgramHostFiles[] = {"config/hosts.dat", "config/hosts.bak", "hosts.dat",
                                         "hosts.bak"};

// Every key and value read from the file passes through platform::toUtf8FromLegacy before it
// becomes a QString.
QString fromFile(const std::string& bytes) {
  return QString::fromStdString(platform::toUtf8FromLegacy(bytes));
}

// Takes the part of the hive path before its last '/', so "a/b/hive" gives "a/b". A path with no
// slash gives ".".
std::string machineFolder() {
  const std::string hive = platform::machineHivePath();
  const auto slash = hive.rfind('/');
  return slash == std::string::npos ? std::string(".") : hive.substr(0, slash);
}

QString writeError(const std::string& path, int err) {
  QString text = QStringLiteral("Unable to write to %1: %2.")
                     .arg(QString::fromStdString(path),
                          QString::fromStdString(platform::systemErrorText(err)));
  // Only refusals (EACCES, EPERM) get the note on who may write; other errno values get just the
  // system text.
  if (err == EACCES || err == EPERM)
    text += QStringLiteral(
        " Only root and the members of the group kelvane may change the "
        "server list.");
  return text;
}

}  // namespace

bool HasControlCharacter(const QString& text) {
  for (QChar c : text)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
        c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      return true;
  return false;
}

bool IsValidHostName(const QString& name) {
  // A leading ';' or '[' would read back as a comment or a section header, and '=' would split the
  // key from its value.
  if (name.isEmpty() || name.startsWith(u';') || name.startsWith(u'[')) return false;
  for (QChar c : name)
    if (c == u'=' || c.isSpace()) return false;
  return !HasControlCharacter(name);
}

void SplitHostValue(const QString& value, QString& description, QString& country, QString& state) {
  description = value;
  country.clear();
  state.clear();
  // Splits from the right. "Lab;clock;US;CO" gives description "Lab;clock", country "US" and state
  // "CO". "Lab;US" gives "Lab" and "US" with an empty state.
  const qsizetype last = value.lastIndexOf(u';');
  if (last < 0) return;
  const QString aside = value.mid(last + 1);
  const QString rest = value.left(last);
  const qsizetype second = rest.lastIndexOf(u';');
  if (second < 0) {
    description = rest;
    country = aside;
    return;
  }
  description = rest.left(second);
  country = rest.mid(second + 1);
  state = aside;
}

QString JoinHostValue(const QString& description, const QString& country, const QString& state) {
  return description + u';' + country + u';' + state;
}

std::string MachineHostFile() {
  return machineFolder() + "/hosts.dat";
}

std::string MachineHostBackup() {
  return machineFolder() + "/hosts.bak";
}

std::vector<std::string> HostFileSearchOrder(const std::string& programFolder) {
  std::vector<std::string> order{MachineHostFile(), MachineHostBackup()};
  for (const char* name : kProgramHostFiles)
    order.push_back(platform::resolveCaseInsensitive(programFolder, name));
  return order;
}

// Resets *passedOver first, so a search that skips nothing reports Error 0.
std::string FindHostFile(const std::string& programFolder, THostFileFault* passedOver) {
  if (passedOver) *passedOver = THostFileFault();
  for (const std::string& path : HostFileSearchOrder(programFolder)) {
    struct stat st {};
    int err = 0;
    if (::stat(path.c_str(), &st) != 0) {
      err = errno;
      // Not there: the next place is the one meant.
      if (err == ENOENT || err == ENOTDIR) continue;
    } else if (S_ISDIR(st.st_mode)) {
      continue;
    } else {
      // O_NONBLOCK stops the open from waiting when the path is a FIFO. The descriptor is only a
      // check that the file can be read, and it is closed at once.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        return path;
      }
      err = errno;
    }
    // The Error == 0 test keeps the first fault found; later ones do not replace it.
    if (passedOver && passedOver->Error == 0) *passedOver = {path, err};
  }
  return std::string();
}

void ReadHostSection(const platform::IniFile& file, int protocolIndex,
                     QList<THostFileEntry>& entries) {
  // An out-of-range index appends nothing.
  if (!ValidProtocolIndex(protocolIndex)) return;
  const char* section = KelvaneProtocols[protocolIndex].Section;
  QSet<QString> seen;  // host names folded to one case
  for (const std::string& key : file.keys(section)) {
    THostFileEntry e;
    e.Host = fromFile(key);
    // A key occurs once in its section: a repeated one (in any case) names the first.
    const QString folded = e.Host.toCaseFolded();
    // Comparing case-folded names means "Time.A" after "time.a" is dropped and the first spelling
    // is kept.
    if (e.Host.isEmpty() || seen.contains(folded)) continue;
    seen.insert(folded);
    e.ProtocolIndex = protocolIndex;
    SplitHostValue(fromFile(file.readString(section, key)), e.Description, e.Country, e.State);
    entries.append(std::move(e));
  }
}

QList<THostFileEntry> ReadHostFile(const std::string& path, int* readError) {
  QList<THostFileEntry> entries;
  if (readError) *readError = 0;
  // An empty path, as FindHostFile returns when nothing opens, gives no entries and a read error
  // of 0.
  if (path.empty()) return entries;
  const platform::IniFile file(path);
  if (readError) *readError = file.readError();
  for (const TKelvaneProtocol& p : KelvaneProtocols) ReadHostSection(file, p.Index, entries);
  return entries;
}

bool WriteHostFile(const QList<THostFileEntry>& entries, QString& error,
                   const THostFileFault& shown) {
  const std::string target = MachineHostFile();
  const std::string backup = MachineHostBackup();
  // If the machine's copy could not be read when the list was shown, it is not overwritten,
  // because the list may lack its entries.
  if (shown.Error != 0 && shown.Path == target) {
    error = writeError(target, shown.Error);
    return false;
  }
  // The file being replaced becomes the backup, written whole before anything else changes:
  // whatever fails later, the backup holds the last complete list and the old file stays.
  const bool existed = platform::fileExists(target);
  if (existed) {
    std::string old;
    struct stat st {};
    // The backup keeps the old file's permission bits, or 0644 when stat fails.
    const unsigned mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (!platform::readFile(target, old)) {
      error = writeError(target, errno);
      return false;
    }
    if (!platform::writeFileAtomic(backup, old, mode)) {
      error = writeError(target, errno);
      return false;
    }
  }
  platform::IniFile ini(target);
  // Every protocol section is cleared first, so hosts removed from the list do not survive in the
  // file.
  for (const TKelvaneProtocol& p : KelvaneProtocols) ini.eraseSection(p.Section);
  for (const THostFileEntry& e : entries) {
    if (!ValidProtocolIndex(e.ProtocolIndex)) continue;
    ini.writeString(KelvaneProtocols[e.ProtocolIndex].Section, e.Host.toStdString(),
                    JoinHostValue(e.Description, e.Country, e.State).toStdString());
  }
  // An empty list is a list too: the file is made, so the shipped one does not come back.
  const bool saved =
      ini.modified() || existed ? ini.save() : platform::writeFileAtomic(target, std::string());
  if (!saved) {
    error = writeError(target, errno);
    return false;
  }
  return true;
}
