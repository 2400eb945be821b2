// A second program that saves settings, so that tests can watch another process's saves.
//   settings_writer series SECONDS   saves numbered settings (see seriesSettings) until the
//                                     time is up; prints how many
//   settings_writer save SUBJECT      one save; prints "TimeStamp SaveCount"
//   settings_writer nobody            as the user nobody: SetMustUpdate(true) and Save();
//                                     prints both results as 0/1
//   settings_writer nobody-view       as the user nobody: Load, hide the status bar and the
//                                     server time, Save; prints the result as 0/1
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "settings/AKelvaneSettings.h"
#include "tests/settings/series.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  try {
    if (mode == "series" && argc == 3) {
      const auto end = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(std::atof(argv[2]) * 1000));
      // At least twenty saves however slow the machine: the reader must meet the writer at work.
      int n = 0;
      while (std::chrono::steady_clock::now() < end || n < 20) {
        if (!seriesSettings(++n).Save()) return 3;  // the machine part could not be written
      }
      std::printf("%d\n", n);
      return 0;
    }
    if (mode == "save" && argc == 3) {
      TAKelvaneSettings s;
      s.SmtpSubject = argv[2];
      if (!s.Save()) return 3;
      std::printf("%d %d\n", s.TimeStamp(), s.SaveCount());
      return 0;
    }
    if (mode == "nobody" || mode == "nobody-view") {
      passwd* pw = getpwnam("nobody");
      if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) {
        std::perror("dropping to nobody");
        return 3;
      }
      prctl(PR_SET_DUMPABLE, 1);  // the leak checker inspects this process through ptrace
      if (mode == "nobody-view") {
        TAKelvaneSettings s;
        s.Load();
        s.Flags.reset(fViewStatusbar);
        s.Flags.reset(fViewServerTime);
        std::printf("%d\n", s.Save() ? 1 : 0);
        return 0;
      }
      TAKelvaneSettings s;
      s.SmtpSubject = "from nobody";
      const bool requested = s.SetMustUpdate(true);
      const bool saved = s.Save();
      std::printf("%d %d\n", requested ? 1 : 0, saved ? 1 : 0);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 2;
}
