// The panel's server list opened on a host file of n and 10n entries (12,000 and 120,000),
// offscreen: reading the file, filling and sorting the list. After the figures, the time at
// 10n over the time at n is printed: near 10 when the work grows in proportion to the file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QTreeWidget>
#include <filesystem>
#include <string>

#include "bench/bench_input.h"
#include "bench/ratio_reporter.h"
#include "components/language/AStringTable.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "platform/files/files.h"

namespace {

const char* const kSections[] = {"SNTP", "TimeTCP", "TimeUDP", "DaytimeTCP", "DaytimeUDP", "NIST"};

// A program folder with config/hosts.dat of n entries, removed at the end.
class ProgramFolder {
 public:
  explicit ProgramFolder(int n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/config");
    std::string text;
    for (int s = 0; s < 6; ++s) {
      text += std::string("[") + kSections[s] + "]\n";
      for (int i = n - 1 - s; i >= 0; i -= 6)
        text += "ntp" + std::to_string(i) + ".example.org=Server " + std::to_string(i) +
                ", a place;Country;ST\n";
    }
    kvbench::MustMake(platform::writeFileAtomic(dir_ + "/config/hosts.dat", text),
                      "the input file");
  }
  ~ProgramFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

void OpenServerList(benchmark::State& state) {
  const ProgramFolder folder(int(state.range(0)));
  TAStringTable texts;
  TKVPanelEditHostForm edit(nullptr);
  TKVPanelHostForm form(nullptr, &texts, &edit);
  form.ProgramFolder = folder.dir();
  for (auto _ : state) {
    form.show();
    benchmark::DoNotOptimize(form.HostList->topLevelItemCount());
    state.PauseTiming();
    form.hide();
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::RegisterBenchmark("server_list_open", OpenServerList)
      ->Arg(12000)
      ->Arg(120000)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  kvbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const int above = reporter.PrintRatios({{"server_list_open", 12000}});
  benchmark::Shutdown();
  return above > 0 || reporter.Failed() > 0 ? 1 : 0;  // run-bench fails on either
}
