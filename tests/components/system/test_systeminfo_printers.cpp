// The printers of the system information against a CUPS daemon of the test's own: started in
// the test's private network namespace with its own configuration, spool, state and socket
// under the test's folder, and stopped whatever happens. The machine's CUPS is never asked.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "components/system/ASystemInfo.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool Accepts(const std::string& socketPath) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A cupsd with two printers, Office the default, listening only on a socket in `dir`.
class PrivateCups {
 public:
  explicit PrivateCups(const std::string& dir) : dir_(dir) {}

  bool Start() {
    for (const char* sub : {"etc", "spool", "cache", "state", "tmp", "log", "run"}) {
      fs::create_directories(dir_ + "/" + sub);
      fs::permissions(dir_ + "/" + sub, fs::perms(0755));
    }
    WriteFile(dir_ + "/etc/cups-files.conf",
              "ServerRoot " + dir_ + "/etc\nRequestRoot " + dir_ + "/spool\nCacheDir " + dir_ +
                  "/cache\nStateDir " + dir_ + "/state\nTempDir " + dir_ + "/tmp\nAccessLog " +
                  dir_ + "/log/access_log\nErrorLog " + dir_ + "/log/error_log\nPageLog " + dir_ +
                  "/log/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                  "FileDevice No\nSandboxing Relaxed\n");
    WriteFile(dir_ + "/etc/cupsd.conf", "Listen " + Socket() +
                                            "\nBrowsing No\nWebInterface No\nLogLevel info\n"
                                            "DefaultAuthType None\n<Location />\n"
                                            "  Order allow,deny\n  Allow all\n</Location>\n");
    // The device address of Office carries credentials that CUPS does not hand out.
    WriteFile(dir_ + "/etc/printers.conf",
              "<Printer Lab>\nInfo Lab printer\nDeviceURI socket://127.0.0.1:9100\nState Idle\n"
              "Accepting Yes\nShared No\n</Printer>\n"
              "<DefaultPrinter Office>\nInfo Office printer\n"
              "DeviceURI ipp://user:secret@127.0.0.1:631/printers/x\nState Idle\nAccepting Yes\n"
              "Shared No\n</DefaultPrinter>\n");
    if (!daemon_.start(
            {"cupsd", "-f", "-c", dir_ + "/etc/cupsd.conf", "-s", dir_ + "/etc/cups-files.conf"},
            dir_ + "/log/cupsd.out"))
      return false;
    for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
      if (Accepts(Socket())) return true;
    return false;
  }
  void Stop() { daemon_.stop(); }
  std::string Socket() const { return dir_ + "/run/cups.sock"; }
  std::string ErrorLog() const {
    std::ifstream in(dir_ + "/log/error_log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
  kvtest::PeerProcess daemon_;  // stopped when the test ends, whatever happens
};

}  // namespace

TEST(SystemInfoPrinters, PrintersAndTheDefaultFromCups) {
  if (kvtest::findProgram("cupsd").empty()) GTEST_SKIP() << "cupsd is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "cupsd needs root to start";
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  kvtest::Stage stage;
  const std::string home = stage.dir() + "/home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);  // the user's CUPS options go here
  PrivateCups cups(stage.dir() + "/cups");
  ASSERT_TRUE(cups.Start()) << cups.ErrorLog();
  setenv("CUPS_SERVER", cups.Socket().c_str(), 1);

  TASystemInfo info;
  EXPECT_EQ(info.Printers(), QStringList({"Lab=Lab,cups,socket://127.0.0.1:9100",
                                          "Office=Office,cups,ipp://127.0.0.1:631/printers/x"}));
  EXPECT_EQ(info.CurrentPrinter(), "Office");

  // Another listed printer, named in any case, becomes the user's default.
  info.SetCurrentPrinter("lab");
  EXPECT_EQ(info.CurrentPrinter(), "lab");
  EXPECT_EQ(TASystemInfo().CurrentPrinter(), "Lab");
  QFile options(QString::fromStdString(home + "/.cups/lpoptions"));
  ASSERT_TRUE(options.open(QIODevice::ReadOnly));
  EXPECT_TRUE(options.readAll().contains("Default Lab")) << "the user's options, not the server's";
  // A printer that is not listed changes nothing; the property is the one way to set it.
  info.SetCurrentPrinter("Nobody");
  EXPECT_EQ(info.CurrentPrinter(), "lab");
  EXPECT_TRUE(info.setProperty("CurrentPrinter", QStringLiteral("Office")));
  EXPECT_EQ(TASystemInfo().CurrentPrinter(), "Office");
  // A default that cannot be stored (the user's options have no folder to go to) is not shown
  // as taken.
  const std::string notAFolder = stage.dir() + "/not-a-folder";
  WriteFile(notAFolder, "");
  setenv("HOME", notAFolder.c_str(), 1);
  info.SetCurrentPrinter("Lab");
  EXPECT_EQ(info.CurrentPrinter(), "Office");
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(TASystemInfo().CurrentPrinter(), "Office");

  // No CUPS, no printers.
  cups.Stop();
  TASystemInfo none;
  EXPECT_TRUE(none.Printers().isEmpty());
  EXPECT_EQ(none.CurrentPrinter(), "");
}
