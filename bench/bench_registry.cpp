// Registry throughput: one value read or written alone, and a whole settings save (45
// values in one transaction) written or read back as one snapshot, on a hive in a fresh
// folder of the temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/registry/registry.h"

using platform::Hive;
using platform::Registry;
using platform::RegistryTransaction;

namespace {

const std::string kKey = "System\\CurrentControlSet\\Services\\KelvaneSync\\Settings";
constexpr int kValues = 45;

// A private KELVANE_ROOT for the whole run, removed at the end.
class Stage {
 public:
  Stage() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench.XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
    setenv("KELVANE_ROOT", dir_.c_str(), 1);
  }
  ~Stage() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};
Stage stage;

std::string valueName(int i) {
  return "Value" + std::to_string(i);
}

// A save like the settings': a third each of DWORDs, texts and 8-byte binaries.
void save(Registry& reg, int gen) {
  RegistryTransaction tx(Hive::LocalMachine);
  reg.openKey(kKey, true);
  for (int i = 0; i < kValues; ++i) {
    switch (i % 3) {
      case 0:
        reg.writeInteger(valueName(i), gen);
        break;
      case 1:
        reg.writeString(valueName(i), "smtp.example.org " + std::to_string(gen));
        break;
      default:
        reg.writeFloat(valueName(i), gen + 0.25);
    }
  }
  reg.closeKey();
  if (!tx.commit()) throw std::runtime_error("save failed");
}

void load(Registry& reg) {
  RegistryTransaction tx(Hive::LocalMachine);
  reg.openKeyReadOnly(kKey);
  for (int i = 0; i < kValues; ++i) {
    switch (i % 3) {
      case 0:
        benchmark::DoNotOptimize(reg.readInteger(valueName(i)));
        break;
      case 1:
        benchmark::DoNotOptimize(reg.readString(valueName(i)));
        break;
      default:
        benchmark::DoNotOptimize(reg.readFloat(valueName(i)));
    }
  }
  reg.closeKey();
}

void BM_WriteOneValue(benchmark::State& state) {
  Registry reg(Hive::LocalMachine);
  reg.openKey(kKey, true);
  int32_t v = 0;
  for (auto _ : state) reg.writeInteger("MustUpdate", ++v);
  state.counters["writes/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteOneValue)->UseRealTime();

void BM_ReadOneValue(benchmark::State& state) {
  Registry reg(Hive::LocalMachine);
  reg.openKey(kKey, true);
  reg.writeInteger("TimeStamp", 12345);
  for (auto _ : state) benchmark::DoNotOptimize(reg.readInteger("TimeStamp"));
  state.counters["reads/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadOneValue)->UseRealTime();

// What the service does once a second: open the key, read the time stamp, close.
void BM_OpenReadCloseOneValue(benchmark::State& state) {
  Registry reg(Hive::LocalMachine);
  reg.openKey(kKey, true);
  reg.writeInteger("TimeStamp", 12345);
  for (auto _ : state) {
    reg.openKeyReadOnly(kKey);
    benchmark::DoNotOptimize(reg.readInteger("TimeStamp"));
    reg.closeKey();
  }
  state.counters["reads/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenReadCloseOneValue)->UseRealTime();

void BM_Save45Values(benchmark::State& state) {
  Registry reg(Hive::LocalMachine);
  int gen = 0;
  for (auto _ : state) save(reg, ++gen);
  state.counters["saves/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_Save45Values)->UseRealTime();

void BM_Load45Values(benchmark::State& state) {
  Registry reg(Hive::LocalMachine);
  save(reg, 1);
  for (auto _ : state) load(reg);
  state.counters["loads/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_Load45Values)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
