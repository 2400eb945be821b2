// Makes every test start as if it ran alone: the caller's KELVANE_* variables are dropped before
// main(), the environment is put back between tests, and the choices a process makes once (the
// clock backend, the service-control backend) are forgotten, so that a test binary passes run
// whole, one test at a time or in any order.
//
// Linked into every test as an object, so that it registers itself whatever main() the test
// brings. The resets are weak references: a test that never linked the clock or the service
// control has no choice of theirs to forget.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
void resetSystemClock() __attribute__((weak));
namespace scm {
void resetProcessBackend() __attribute__((weak));
}
}  // namespace platform

namespace {

using Environment = std::map<std::string, std::string>;

Environment currentEnvironment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
  }
  return env;
}

void restoreEnvironment(const Environment& wanted) {
  for (const auto& [name, value] : currentEnvironment())
    if (!wanted.count(name)) unsetenv(name.c_str());
  for (const auto& [name, value] : wanted) {
    const char* now = std::getenv(name.c_str());
    if (!now || value != now) setenv(name.c_str(), value.c_str(), 1);
  }
}

void forgetProcessChoices() {
  if (platform::resetSystemClock) platform::resetSystemClock();
  if (platform::scm::resetProcessBackend) platform::scm::resetProcessBackend();
}

class ProcessReset : public ::testing::EmptyTestEventListener {
 public:
  // Taken when the tests begin, after main() has set up what the whole run shares (a display
  // platform, say).
  void OnTestProgramStart(const ::testing::UnitTest&) override { clean_ = currentEnvironment(); }
  void OnTestStart(const ::testing::TestInfo&) override {
    restoreEnvironment(clean_);
    forgetProcessChoices();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    restoreEnvironment(clean_);
    forgetProcessChoices();
  }

 private:
  Environment clean_;
};

const bool kRegistered = [] {
  // A stage or simulated clock of the caller's shell must not leak into a test.
  std::vector<std::string> inherited;
  for (const auto& [name, value] : currentEnvironment())
    if (name.rfind("KELVANE_", 0) == 0) inherited.push_back(name);
  for (const auto& name : inherited) unsetenv(name.c_str());
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessReset);
  return true;
}();

}  // namespace
