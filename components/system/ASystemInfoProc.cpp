#include "components/system/ASystemInfoProc.h"

#include <QByteArray>
#include <QFile>
#include <cstdlib>
#include <cstring>

namespace {

// cpuinfo of a machine with a thousand processors is a few MiB; the rest is not read.
constexpr qint64 kMaxReportFile = 8 << 20;

QByteArray ReadReport(const char* name) {
  const char* stage = std::getenv("KELVANE_PROC");
  const QString folder = stage && *stage ? QString::fromLocal8Bit(stage) : QStringLiteral("/proc");
  QFile f(folder + u'/' + QLatin1String(name));
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.read(kMaxReportFile);
}

// "Name:   value ..." lines: the value's leading decimal number, -1 when there is none.
int64_t Number(const QByteArray& value) {
  const QByteArray digits = value.trimmed().split(' ').value(0);
  bool ok = false;
  const qlonglong n = digits.toLongLong(&ok);
  return ok && n >= 0 ? n : -1;
}

// Architecture texts by the leading letters of the machine name.
struct ArchitectureName {
  const char* prefix;
  const char* text;
};
constexpr ArchitectureName kArchitectures[] = {
    {"x86_64", "Intel Processor Architecture"},    {"i386", "Intel Processor Architecture"},
    {"i486", "Intel Processor Architecture"},      {"i586", "Intel Processor Architecture"},
    {"i686", "Intel Processor Architecture"},      {"mips", "MIPS Processor Architecture"},
    {"alpha", "DEC ALPHA Processor Architecture"}, {"ppc", "PPC Processor Architecture"},
    {"powerpc", "PPC Processor Architecture"},
};
constexpr char kUnknownArchitecture[] = "Unknown Processor Architecture";

// x86 families, from the family or, without one, from the machine name.
struct ProcessorName {
  int family;
  const char* machine;
  const char* text;
};
constexpr ProcessorName kProcessors[] = {
    {3, "i386", "80386"},
    {4, "i486", "80486"},
    {5, "i586", "Pentium"},
};

}  // namespace

TAMemoryFigures ReadMemoryFigures() {
  const struct {
    const char* name;
    int64_t TAMemoryFigures::*field;
  } kFields[] = {
      {"MemTotal:", &TAMemoryFigures::TotalPhys},
      {"MemAvailable:", &TAMemoryFigures::AvailPhys},
      {"SwapTotal:", &TAMemoryFigures::TotalSwap},
      {"SwapFree:", &TAMemoryFigures::AvailSwap},
  };
  TAMemoryFigures m;
  int64_t memFree = -1;
  bool available = false;
  for (const QByteArray& line : ReadReport("meminfo").split('\n')) {
    if (line.startsWith("MemFree:")) memFree = Number(line.mid(8));
    for (const auto& f : kFields) {
      if (!line.startsWith(f.name)) continue;
      const int64_t n = Number(line.mid(qsizetype(strlen(f.name))));
      if (n < 0) continue;
      m.*f.field = n;
      if (f.field == &TAMemoryFigures::AvailPhys) available = true;
    }
  }
  // Kernels before 3.14 do not estimate the available memory; the free memory stands in.
  if (!available && memFree >= 0) m.AvailPhys = memFree;
  return m;
}

TACpuFacts ReadCpuFacts() {
  TACpuFacts cpu;
  for (const QByteArray& line : ReadReport("cpuinfo").split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon < 0) continue;
    const QByteArray key = line.left(colon).trimmed();
    if (key == "processor") {
      ++cpu.Processors;
    } else if (key == "cpu family" && cpu.Family < 0) {
      const int64_t n = Number(line.mid(colon + 1));
      if (n >= 0 && n < 1 << 16) cpu.Family = int(n);
    }
  }
  return cpu;
}

QString ArchitectureText(const QString& machine) {
  for (const ArchitectureName& a : kArchitectures)
    if (machine.startsWith(QLatin1String(a.prefix))) return QLatin1String(a.text);
  return QLatin1String(kUnknownArchitecture);
}

QString ProcessorTypeText(const QString& machine, int family) {
  if (ArchitectureText(machine) != QLatin1String(kArchitectures[0].text))
    return QStringLiteral("Unknown");
  // Every x86 from the Pentium on is a Pentium here, whatever its later family number.
  if (family > 5) family = 5;
  if (family < 0 && (machine == u"x86_64" || machine == u"i686")) family = 5;
  for (const ProcessorName& p : kProcessors)
    if (p.family == family || (family < 0 && machine == QLatin1String(p.machine)))
      return QLatin1String(p.text);
  return QStringLiteral("Unknown");
}
