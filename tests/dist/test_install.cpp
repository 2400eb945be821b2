// The system installed as Linux software: `cmake --install` into a staging folder (DESTDIR)
// puts programs, data, desktop entries and the machine's part in their places; the installed
// service, wizard and panel run from there on a stage and find their data; the Debian package
// holds the same layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kelvane_version.h"
#include "platform/registry/registry.h"
#include "platform/winmsg/winmsg.h"
#include "settings/cipher.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A command line for the shell, each word quoted.
std::string shellLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "'" : " '") + w + "'";
  return line;
}

// The files a layout must hold (relative to the prefix's root), with what each must be.
struct Entry {
  const char* path;
  enum Kind { Program, File, Folder, Link } kind;
};
constexpr Entry kLayout[] = {
    {"usr/lib/kelvane/KelvaneSync", Entry::Program},
    {"usr/lib/kelvane/KelvaneCfg", Entry::Program},
    {"usr/lib/kelvane/KelvaneWiz", Entry::Program},
    {"usr/lib/kelvane/kelvane-setup", Entry::Program},
    {"usr/lib/kelvane/kelvane-runtime", Entry::Program},
    {"usr/lib/tmpfiles.d/kelvane.conf", Entry::File},
    {"usr/bin/KelvaneSync", Entry::Link},
    {"usr/bin/KelvaneCfg", Entry::Link},
    {"usr/bin/KelvaneWiz", Entry::Link},
    {"usr/bin/kelvane-reg", Entry::Program},
    {"usr/bin/kelvane-sc", Entry::Program},
    {"usr/lib/kelvane/Language", Entry::Link},
    {"usr/lib/kelvane/config", Entry::Link},
    {"usr/lib/kelvane/Skins", Entry::Link},
    {"usr/lib/kelvane/Help", Entry::Link},
    {"usr/share/kelvane/Language/00000409.ini", Entry::File},
    {"usr/share/kelvane/Language/00000407.ini", Entry::File},
    {"usr/share/kelvane/config/hosts.dat", Entry::File},
    {"usr/share/kelvane/config/NotifySuccess.txt", Entry::File},
    {"usr/share/kelvane/Skins/Graphite.qss", Entry::File},
    {"usr/share/kelvane/Help/00000409", Entry::Folder},
    {"usr/share/applications/kelvane-panel.desktop", Entry::File},
    {"usr/share/applications/kelvane-wizard.desktop", Entry::File},
    {"usr/share/icons/hicolor/scalable/apps/kelvane-panel.svg", Entry::File},
    {"usr/share/icons/hicolor/scalable/apps/kelvane-wizard.svg", Entry::File},
};

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    destdir_ = stage_.dir() + "/destdir";
    installIntoDestdir();
  }
  // cmake --install of the build into the staging folder, as a packager runs it.
  void installIntoDestdir() const {
    std::string out;
    ASSERT_EQ(kvtest::runCommand(
                  {"/bin/sh", "-c",
                   "DESTDIR=" + shellLine({destdir_}) + " " +
                       shellLine({"cmake", "--install", kvtest::binaryDir(), "--prefix", "/usr"})},
                  &out, 300s),
              0)
        << out;
  }
  std::string at(const std::string& path) const { return destdir_ + "/" + path; }

  kvtest::Stage stage_;
  std::string destdir_;
};

TEST_F(Install, EverythingInItsPlaceAndThePassphraseKept) {
  for (const Entry& e : kLayout) {
    const fs::path p = at(e.path);
    switch (e.kind) {
      case Entry::Program:
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << e.path;
        EXPECT_EQ(access(p.c_str(), X_OK), 0) << e.path;
        break;
      case Entry::File:
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << e.path;
        break;
      case Entry::Folder:
        EXPECT_TRUE(fs::is_directory(p)) << e.path;
        break;
      case Entry::Link:
        // Relative, so that it holds wherever the tree is unpacked.
        EXPECT_TRUE(fs::is_symlink(p)) << e.path;
        EXPECT_NE(fs::read_symlink(p).string().rfind("../", 0), std::string::npos) << e.path;
        EXPECT_TRUE(fs::exists(p)) << e.path << " leads nowhere";
        break;
    }
  }
  const std::string panel = readFile(at("usr/share/applications/kelvane-panel.desktop"));
  EXPECT_NE(panel.find("\nExec=KelvaneCfg\n"), std::string::npos) << panel;
  EXPECT_NE(panel.find("\nIcon=kelvane-panel\n"), std::string::npos) << panel;

  // The machine's part, inside the staging folder: a passphrase of its own, 48 hexadecimal
  // digits that no other install makes (a second one into another folder shows it), never the
  // one every earlier build wrote.
  const std::string key = at("etc/kelvane/cipher.key");
  const std::string phrase = readFile(key);
  EXPECT_EQ(phrase.size(), 48u) << phrase;
  EXPECT_EQ(phrase.find_first_not_of("0123456789abcdef"), std::string::npos) << phrase;
  EXPECT_NE(phrase, cipher::kDefaultPassphrase);
  const std::string other = stage_.dir() + "/other";
  ASSERT_EQ(kvtest::runCommand({"/bin/sh", at("usr/lib/kelvane/kelvane-setup"), other}), 0);
  EXPECT_NE(readFile(other + "/etc/kelvane/cipher.key"), phrase);
  struct stat st {};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(fs::is_directory(at("var/log/kelvane")));
  EXPECT_TRUE(fs::is_directory(at("var/lib/kelvane")));

  // A passphrase found is never replaced (an upgrade, a site's own): the stored passwords
  // depend on it.
  { std::ofstream(key, std::ios::trunc) << "our own phrase"; }
  installIntoDestdir();
  EXPECT_EQ(readFile(key), "our own phrase");
  // An empty one holds none (the programs refuse it): it gets a passphrase of its own.
  { std::ofstream(key, std::ios::trunc); }
  installIntoDestdir();
  EXPECT_EQ(readFile(key).size(), 48u);
}

// The installed programs, run from the staging folder on a stage, find their data through
// their own folder, and the service logs where an installed system logs: on a stage, inside it.
TEST_F(Install, InstalledProgramsRunOnAStageAndFindTheirData) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);

  // The service: started in the foreground until it has logged its start.
  kvtest::PeerProcess service;
  ASSERT_TRUE(
      service.start({at("usr/bin/KelvaneSync"), "-foreground"}, stage_.dir() + "/service.out"));
  const std::string logDir = stage_.root() + "/log";
  const std::string started = "Kelvane Client (v" KELVANE_VERSION ") started";
  auto clientLog = [&] {
    std::string all;
    if (fs::exists(logDir))
      for (const auto& e : fs::directory_iterator(logDir))
        if (e.path().filename().string()[0] == 'c') all += readFile(e.path().string());
    return all;
  };
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (clientLog().find(started) == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(clientLog().find(started), std::string::npos)
      << readFile(stage_.dir() + "/service.out");
  service.stop();
  EXPECT_FALSE(fs::exists(at("usr/lib/kelvane/Log"))) << "an installed system logs below /var";

  // The wizard speaks the language of the stored settings, from the installed language file.
  {
    platform::Registry reg(platform::Hive::CurrentUser);
    ASSERT_TRUE(reg.openKey("Software\\KelvaneSync", true));
    reg.writeString("Language", "00000407");
  }
  std::string out;
  EXPECT_EQ(kvtest::runCommand({at("usr/bin/KelvaneWiz"), "-start"}, &out, 60s), 1) << out;
  EXPECT_NE(out.find("Der Dienst KelvaneSync ist nicht installiert."), std::string::npos) << out;

  // The panel starts from its command and ends on the quit message.
  kvtest::PeerProcess panel;
  ASSERT_TRUE(panel.start({at("usr/bin/KelvaneCfg"), "-tray"}, stage_.dir() + "/panel.out"));
  const auto shown = std::chrono::steady_clock::now() + 30s;
  while (!platform::winmsg::findWindow("TKelvanePanel") && std::chrono::steady_clock::now() < shown)
    std::this_thread::sleep_for(50ms);
  auto window = platform::winmsg::findWindow("TKelvanePanel");
  ASSERT_TRUE(window) << readFile(stage_.dir() + "/panel.out");
  EXPECT_EQ(window->pid, panel.pid());
  platform::winmsg::postMessage(*window, platform::winmsg::WM_QUIT, 0, 0);
  EXPECT_EQ(panel.wait(15s), 0) << readFile(stage_.dir() + "/panel.out");
}

// The Debian package: the same layout, its dependencies, and the machine's part left to its
// postinst (no passphrase file in the package, so an upgrade never touches the site's own).
TEST(DebianPackage, HoldsTheLayoutAndItsDependencies) {
  if (kvtest::findProgram("dpkg-deb").empty() || kvtest::findProgram("cpack").empty())
    GTEST_SKIP() << "no dpkg-deb or cpack here";
  kvtest::Stage stage;
  const std::string out = stage.dir() + "/package";
  std::string said;
  ASSERT_EQ(kvtest::runCommand({"cpack", "-G", "DEB", "--config",
                                kvtest::binaryDir() + "/CPackConfig.cmake", "-B", out},
                               &said, 600s),
            0)
      << said;
  std::string deb;
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty()) << said;

  std::string listing;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-c", deb}, &listing), 0) << listing;
  for (const Entry& e : kLayout)
    EXPECT_NE(listing.find("./" + std::string(e.path)), std::string::npos) << e.path;
  EXPECT_NE(listing.find("./usr/lib/kelvane/Language -> ../../share/kelvane/Language"),
            std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("./etc/kelvane/cipher.key"), std::string::npos) << listing;

  std::string depends;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-f", deb, "Depends"}, &depends), 0);
  for (const char* package :
       {"libqt6core6", "libqt6widgets6", "libsqlite3-0", "libnettle8", "passwd", "qt6-qpa-plugins"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;

  const std::string control = stage.dir() + "/control";
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-e", deb, control}), 0);
  EXPECT_NE(readFile(control + "/postinst").find("/usr/lib/kelvane/kelvane-setup"),
            std::string::npos);
}

}  // namespace
