// The service program's command line; the framework's run under a manager is tested with
// service control (../scm), through a small service of our own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/service/service.h"

// Each case expects an exact match only: a single dash or slash, any letter case, so "--install",
// "install" and "-installx" leave Run, and -silent is read apart from the mode, even alone.
TEST(ServiceCommandLine, SwitchesTakeDashOrSlashInAnyCase) {
  using Mode = platform::service::CommandLine::Mode;
  // One row: the switches after the program name, and the mode and silent flag they must give.
  struct Case {
    std::vector<const char*> args;
    Mode mode;
    bool silent;
  } cases[] = {
      {{}, Mode::Run, false},
      {{"-install"}, Mode::Install, false},
      {{"/INSTALL"}, Mode::Install, false},
      {{"-Install", "/silent"}, Mode::Install, true},
      {{"/uninstall"}, Mode::Uninstall, false},
      {{"-SILENT", "-UnInstall"}, Mode::Uninstall, true},
      {{"-uninstall", "-install"}, Mode::Install, false},
      {{"-foreground"}, Mode::Foreground, false},
      {{"--install"}, Mode::Run, false},
      {{"install"}, Mode::Run, false},
      {{"-installx"}, Mode::Run, false},
      {{"-silent"}, Mode::Run, true},
  };
  for (const auto& c : cases) {
    // argv[0] comes first, as main receives it; the case's switches follow it.
    std::vector<const char*> argv{"KelvaneSync"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto cl = platform::service::parseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string shown;
    // The switches joined, so a failing expectation names its case.
    for (auto* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(cl.mode, c.mode) << shown;
    EXPECT_EQ(cl.silent, c.silent) << shown;
  }
}
