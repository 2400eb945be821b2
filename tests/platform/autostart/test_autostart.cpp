/*
 * Checks that quoteExecArgument puts each argument in double quotes, puts two backslashes before a
 * quote, dollar or backtick, turns one backslash into four and doubles a percent sign. It also
 * checks that a newline is refused, and that writeEntry then fails with a message and leaves no
 * entry file.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/autostart/autostart.h"
#include "platform/files/files.h"
#include "tests/harness/harness.h"

TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  const struct {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"/opt/kelvane/KelvaneCfg", R"("/opt/kelvane/KelvaneCfg")"},
      {"/opt/Kelvane Sync/KelvaneCfg", R"("/opt/Kelvane Sync/KelvaneCfg")"},
      {"-tray", R"("-tray")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME/`x`", R"("/a\\$HOME/\\`x\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
  };
  for (const auto& c : cases) {
    std::string q;
    ASSERT_TRUE(platform::autostart::quoteExecArgument(c.argument, q)) << c.argument;
    EXPECT_EQ(q, c.quoted) << c.argument;
  }
  std::string q;
  // A newline would end the line and let the rest start a key of its own, so the whole argument is
  // refused.
  EXPECT_FALSE(platform::autostart::quoteExecArgument("/a\nExec=/bin/evil", q));
  kvtest::Stage stage;
  std::string error;
  EXPECT_FALSE(platform::autostart::writeEntry("X", "X", {"/a\nb"}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(platform::fileExists(platform::autostart::entryPath("X")));
  EXPECT_TRUE(platform::autostart::removeEntry("X", &error)) << "nothing to remove is no failure";
}
