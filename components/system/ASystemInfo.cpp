/*
 * Gathers the facts about the machine and the user once, in the constructor: the folders,
 * processor and printers from their helpers, the full name from the passwd entry, the version from
 * uname and the system name from os-release. The memory figures, the host name and the login name
 * are read afresh on each access. SetCurrentPrinter looks the name up in the printer list gathered
 * at construction and changes the default only through the printer helper.
 */
#include "components/system/ASystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QFile>
#include <climits>

#include "components/system/ASystemInfoFolders.h"
#include "components/system/ASystemInfoPrinters.h"
#include "components/system/ASystemInfoProc.h"

namespace {

// The value of PRETTY_NAME in os-release, quotes removed.
QString PrettyOsName() {
  // Each file is tried in turn; one that does not open or lacks the line passes on to the next.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) continue;
    while (!f.atEnd()) {
      QString line = QString::fromUtf8(f.readLine(4096)).trimmed();
      if (!line.startsWith(u"PRETTY_NAME=")) continue;
      // 12 is the length of "PRETTY_NAME=".
      line = line.mid(12);
      // Quotes go only when both ends carry the same one: "\"Debian GNU\"" gives Debian GNU, while
      // a lone opening quote stays.
      if (line.size() >= 2 && (line.front() == u'"' || line.front() == u'\'') &&
          line.back() == line.front())
        line = line.mid(1, line.size() - 2);
      return line;
    }
  }
  return QString();
}

// The user's passwd entry, or none.
bool OwnPasswdEntry(passwd& pw, char (&buffer)[4096]) {
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when the user has no entry, so both are checked.
  return getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found;
}

int Clamped(int64_t kib) {
  // The properties are int, so anything above INT_MAX KiB (about 2 TiB) reads as INT_MAX.
  return kib > INT_MAX ? INT_MAX : int(kib);
}

}  // namespace

TASystemInfo::TASystemInfo(QObject* owner) : QObject(owner), winsock_(new TAWinsockInfo) {
  const TASpecialFolders folders = GatherSpecialFolders();
  // Copied index by index, so the helper's order has to follow the Folder enumeration.
  std::copy(folders.begin(), folders.end(), folders_);

  passwd pw{};
  char buffer[4096];
  // Only the first comma field counts: "Full Name,Room,Phone" gives "Full Name".
  if (OwnPasswdEntry(pw, buffer) && pw.pw_gecos)
    regUserName_ =
        WithoutTrailingSeparators(QString::fromUtf8(pw.pw_gecos).section(u',', 0, 0).trimmed());

  utsname u{};
  QString machine;
  if (uname(&u) == 0) {
    platform_ = QString::fromUtf8(u.sysname);
    machine = QString::fromUtf8(u.machine);
    // "6.1.0-13-amd64": major 6, minor 1, the rest as the build.
    const QString release = QString::fromUtf8(u.release);
    qsizetype end = 0;
    QStringList numbers;
    // "6.1.0-13-amd64" takes "6", skips the dot, takes "1" and skips the dot, leaving end at 4;
    // "6-rc" stops after "6" with MinorVersion empty and BuildNumber "-rc".
    while (numbers.size() < 2) {
      qsizetype start = end;
      while (end < release.size() && release[end].isDigit()) ++end;
      if (end == start) break;
      numbers << release.mid(start, end - start);
      if (end < release.size() && release[end] == u'.') ++end;
    }
    majorVersion_ = numbers.value(0);
    minorVersion_ = numbers.value(1);
    buildNumber_ = release.mid(end);
  }
  servicePackMajor_ = servicePackMinor_ = QStringLiteral("0");
  osName_ = PrettyOsName();
  if (osName_.isEmpty()) osName_ = platform_;

  const TACpuFacts cpu = ReadCpuFacts();
  // When /proc/cpuinfo yields no count, the processors online are counted instead.
  processors_ = cpu.Processors > 0 ? cpu.Processors : int(sysconf(_SC_NPROCESSORS_ONLN));
  architecture_ = ArchitectureText(machine);
  processorType_ = ProcessorTypeText(machine, cpu.Family);

  const TAPrinterList printers = ReadPrinters();
  printers_ = printers.Lines;
  currentPrinter_ = printers.Default;
}

TASystemInfo::~TASystemInfo() = default;

int TASystemInfo::TotalPhysMemory() const {
  return Clamped(ReadMemoryFigures().TotalPhys);
}
int TASystemInfo::AvailPhysMemory() const {
  return Clamped(ReadMemoryFigures().AvailPhys);
}
int TASystemInfo::TotalSwapMemory() const {
  return Clamped(ReadMemoryFigures().TotalSwap);
}
int TASystemInfo::AvailSwapMemory() const {
  return Clamped(ReadMemoryFigures().AvailSwap);
}

QString TASystemInfo::ComputerName() const {
  char host[256] = {};
  // One byte is held back so that a truncated name still ends in the zeroed last byte.
  if (gethostname(host, sizeof host - 1) != 0) return QStringLiteral("Unknown");
  return QString::fromUtf8(host);
}

QString TASystemInfo::NetworkUserName() const {
  passwd pw{};
  char buffer[4096];
  if (!OwnPasswdEntry(pw, buffer)) return QStringLiteral("Unknown");
  return QString::fromUtf8(pw.pw_name);
}

void TASystemInfo::SetCurrentPrinter(const QString& name) {
  if (name == currentPrinter_) return;
  for (const QString& line : printers_) {
    // The listed name is the text before "="; a line with nothing after "=" is passed over.
    const qsizetype eq = line.indexOf(u'=');
    const QString listed = line.left(eq);
    if (listed.compare(name, Qt::CaseInsensitive) != 0 || eq + 1 >= line.size()) continue;
    // The first matching line ends the search, whether or not the system accepts the default, and
    // the name is stored as the caller spelled it.
    if (MakeDefaultPrinter(listed)) currentPrinter_ = name;
    return;
  }
}
