// Every path that stores, overwrites or deletes a user's data, walked with each of its file
// calls failing in turn: afterwards the data is whole in its new form or untouched in its old
// one, nothing is deleted on a peer, and a failure says why (tests/harness/failing_call.h).
// One row a path; the rows live beside this file, by the family that owns the path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/harness/harness.h"
#include "tests/stores/store_rows.h"

namespace storerows {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

kvtest::Outcome Saved(bool ok, const std::string& text) {
  if (ok) return kvtest::Succeeded();
  return kvtest::FailedWith(text.empty() ? kvtest::ErrorWords(errno) : text);
}

}  // namespace storerows

namespace {

std::vector<kvtest::FailingCallRow> Table() {
  std::vector<kvtest::FailingCallRow> rows;
  for (auto part : {storerows::MailRows, storerows::FileRows, storerows::SettingsRows,
                    storerows::LogRows, storerows::LanguageRows})
    for (kvtest::FailingCallRow& row : part()) rows.push_back(std::move(row));
  return rows;
}

// Every k of each row, but a row too long for `make test` walks its sample there; with
// KV_FAILING_CALL_EVERY=1 (`make walk`) every row walks every k.
long Stride(const kvtest::FailingCallRow& row) {
  const char* every = std::getenv("KV_FAILING_CALL_EVERY");
  return every && std::string(every) == "1" ? 1 : row.sample;
}

class StorePath : public ::testing::TestWithParam<kvtest::FailingCallRow> {};

TEST_P(StorePath, EveryFailingCallKeepsTheDataAndSaysWhy) {
  const kvtest::FailingCallRow& row = GetParam();
  kvtest::Stage stage;
  const kvtest::WalkResult walk = kvtest::WalkFailingCalls(row, stage.root(), Stride(row));
  EXPECT_GT(walk.calls, 0) << "the path made no file call";
  std::string faults;
  for (const std::string& f : walk.faults) faults += f + "\n";
  EXPECT_TRUE(walk.faults.empty()) << walk.faults.size() << " faults in " << walk.runs << " runs:\n"
                                   << faults << "the calls of the run without a fault:\n"
                                   << walk.CallList();
  std::printf("%s: %ld file calls, %ld runs with one failing, %ld looked at as killed\n",
              row.name.c_str(), walk.calls, walk.runs, walk.kills);
}

INSTANTIATE_TEST_SUITE_P(Stores, StorePath, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<kvtest::FailingCallRow>& info) {
                           return info.param.name;
                         });

}  // namespace

namespace kvtest {
// A row shows as its name where a test's parameter is printed.
void PrintTo(const FailingCallRow& row, std::ostream* os) {
  *os << row.name;
}
}  // namespace kvtest
