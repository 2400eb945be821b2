// Work on large input at two sizes, n and 10n: reading and writing an XML document (one tag
// of many attributes and many elements), splitting a long address list, and reading and
// writing a host file through the INI class. After the figures, the time at 10n over the
// time at n is printed for each: near 10 when the work grows in proportion to the input.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "bench/ratio_reporter.h"
#include "components/mail/ARfc822Address.h"
#include "components/xml/AXmlParser.h"
#include "platform/files.h"
#include "platform/inifile.h"

namespace {

std::string XmlDocument(int n) {
  std::string tag = "<big";
  for (int i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + '"';
  std::string doc = "<?xml version=\"1.0\"?>\n<doc>\n" + tag + "/>\n";
  for (int i = 0; i < n; ++i)
    doc += "<item name=\"n" + std::to_string(i) + "\" value=\"v &amp; w\">text</item>\n";
  return doc + "</doc>\n";
}

std::string AddressList(int n) {
  std::string list;
  for (int i = 0; i < n; ++i) {
    if (i) list += i % 4 ? ", " : ",\r\n\t";
    list += i % 10 == 3 ? "\"Doe, J" + std::to_string(i) + "\" <j" + std::to_string(i) + "@x.test>"
                        : "u" + std::to_string(i) + "@x.test (c)";
  }
  return list;
}

const char* const kSections[] = {"SNTP", "TimeTCP", "TimeUDP", "DaytimeTCP", "DaytimeUDP", "NIST"};

std::string HostFile(int n) {
  std::string text;
  for (int s = 0; s < 6; ++s) {
    text += std::string("[") + kSections[s] + "]\n";
    for (int i = s; i < n; i += 6)
      text += "ntp" + std::to_string(i) + ".example.org=Server " + std::to_string(i) +
              ", a place;Country;ST\n";
  }
  return text;
}

// A folder of the temporary directory for the host files, removed at the end.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

Folder& Files() {
  static Folder folder;
  return folder;
}

void XmlRead(benchmark::State& state) {
  TAXmlStrings lines;
  lines.SetText(XmlDocument(int(state.range(0))));
  for (auto _ : state) {
    TAXmlParser p;
    p.SetXml(lines);
    p.ParseXml();
    benchmark::DoNotOptimize(p.XmlNodes->Count());
  }
}

void XmlWrite(benchmark::State& state) {
  TAXmlParser p;
  p.Xml.SetText(XmlDocument(int(state.range(0))));
  p.ParseXml();
  for (auto _ : state) {
    p.BuildXml();
    benchmark::DoNotOptimize(p.Xml.Count());
  }
}

void AddressListSplit(benchmark::State& state) {
  const std::string list = AddressList(int(state.range(0)));
  for (auto _ : state) {
    TARfc822Recipients r;
    r.AddAddressList(list, atTo);
    benchmark::DoNotOptimize(r.Count());
  }
}

void HostFileRead(benchmark::State& state) {
  const std::string path = Files().dir() + "/read" + std::to_string(state.range(0)) + ".dat";
  platform::writeFileAtomic(path, HostFile(int(state.range(0))));
  for (auto _ : state) {
    platform::IniFile ini(path);
    size_t bytes = 0;
    for (const char* s : kSections)
      for (const std::string& k : ini.keys(s)) bytes += ini.readString(s, k).size();
    benchmark::DoNotOptimize(bytes);
  }
}

void HostFileWrite(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string path = Files().dir() + "/write" + std::to_string(n) + ".dat";
  for (auto _ : state) {
    platform::IniFile ini(path);
    for (const char* s : kSections) ini.eraseSection(s);
    for (int i = 0; i < n; ++i)
      ini.writeString(kSections[i % 6], "ntp" + std::to_string(i) + ".example.org",
                      "Server " + std::to_string(i) + ", a place;Country;ST");
    benchmark::DoNotOptimize(ini.save());
  }
}

struct Case {
  const char* name;
  void (*fn)(benchmark::State&);
  int n;
};
const Case kCases[] = {{"xml_read", XmlRead, 20000},
                       {"xml_write", XmlWrite, 20000},
                       {"address_list", AddressListSplit, 20000},
                       {"hostfile_read", HostFileRead, 12000},
                       {"hostfile_write", HostFileWrite, 12000}};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases)
    benchmark::RegisterBenchmark(c.name, c.fn)
        ->Arg(c.n)
        ->Arg(10 * c.n)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<std::pair<std::string, int>> cases;
  for (const Case& c : kCases) cases.emplace_back(c.name, c.n);
  reporter.PrintRatios(cases);
  benchmark::Shutdown();
  return 0;
}
