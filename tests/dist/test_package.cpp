// The Debian package as an administrator meets it: installed, upgraded, removed and purged
// with dpkg in a mount namespace whose /usr, /etc and /var are overlays, so the machine keeps
// none of it; and checked by lintian, which finds no error in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The package of this build, made by cpack into the stage; empty (with the reason in *why)
// when it cannot be made here.
std::string buildPackage(const kvtest::Stage& stage, std::string* why) {
  if (kvtest::findProgram("dpkg-deb").empty() || kvtest::findProgram("cpack").empty()) {
    *why = "no dpkg-deb or cpack here";
    return "";
  }
  const std::string out = stage.dir() + "/package";
  std::string said;
  if (kvtest::runCommand(
          {"cpack", "-G", "DEB", "--config", kvtest::binaryDir() + "/CPackConfig.cmake", "-B", out},
          &said, 900s) != 0) {
    *why = "cpack failed: " + said;
    return "";
  }
  for (const auto& e : fs::directory_iterator(out))
    if (e.path().extension() == ".deb") return e.path().string();
  *why = "cpack made no .deb: " + said;
  return "";
}

// NAME=VALUE lines as a map.
std::map<std::string, std::string> findings(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Install, upgrade, remove and purge, each as users expect: the group and a registry made
// before are shared; an upgrade runs the new program; a removal leaves no service running from
// a deleted file and no unit or autostart entry behind, but keeps the settings; a purge leaves
// nothing of the system.
TEST(DebianPackage, InstallsUpgradesRemovesAndPurgesAsUsersExpect) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg needs root";
  if (kvtest::findProgram("unshare").empty() || kvtest::findProgram("dpkg").empty())
    GTEST_SKIP() << "no unshare or dpkg here";
  kvtest::Stage stage;
  for (const char* machine : {"/usr", "/etc", "/var"})
    if (stage.dir().rfind(machine, 0) == 0)
      GTEST_SKIP() << "the stage lies below " << machine << ", which the test overlays";
  std::string why;
  const std::string deb = buildPackage(stage, &why);
  ASSERT_FALSE(deb.empty()) << why;

  std::string out;
  const int status =
      kvtest::runCommand({"unshare", "--mount", "--net", "--propagation", "private", "/bin/sh",
                          kvtest::sourceDir() + "/tests/dist/package_lifecycle.sh", deb,
                          kvtest::binaryDir() + "/bin/kelvane-reg", stage.dir()},
                         &out, 600s);
  if (status == 77) GTEST_SKIP() << "no overlays in a mount namespace here: " << out;
  const std::string log = readFile(stage.dir() + "/dpkg.log");
  auto f = findings(out);
  ASSERT_EQ(f["end"], "yes") << out << log;

  const std::map<std::string, std::string> expected = {
      {"install", "0"},
      {"group", "yes"},
      {"hive_folder", "2770 kelvane"},
      {"hive", "660 kelvane"},
      {"setting_after_install", "/var/log/kelvane"},
      {"member_reads", "/var/log/kelvane"},
      {"member_writes", "yes"},
      {"running_before_upgrade", "RUNNING"},
      {"upgrade", "0"},
      {"running_after_upgrade", "RUNNING"},
      {"old_process_after_upgrade", "no"},
      {"new_process_after_upgrade", "yes"},
      {"runs_deleted_after_upgrade", "no"},
      {"remove", "0"},
      {"process_after_remove", "no"},
      {"runs_deleted_after_remove", "no"},
      {"unit_after_remove", "no"},
      {"unit_link_after_remove", "no"},
      {"autostart_after_remove", "nono"},
      {"registration_after_remove", "no"},
      {"setting_after_remove", "/var/log/kelvane"},
      {"key_after_remove", "yes"},
      {"purge", "0"},
      {"after_purge:/etc/kelvane", "no"},
      {"after_purge:/var/lib/kelvane", "no"},
      {"after_purge:/var/log/kelvane", "no"},
      {"after_purge:/run/kelvane", "no"},
      {"group_after_purge", "no"},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(f[name], value) << name;
  if (HasFailure()) ADD_FAILURE() << out << "\n" << log;
}

// lintian, Debian's own check of a package, finds no error: the programs are stripped (their
// debugging information is in the -dbgsym package), the copyright and changelog are there,
// the description and the maintainer say what they should, the desktop entries are sound.
TEST(DebianPackage, LintianFindsNoError) {
  if (kvtest::findProgram("lintian").empty()) GTEST_SKIP() << "no lintian here";
  kvtest::Stage stage;
  std::string why;
  const std::string deb = buildPackage(stage, &why);
  ASSERT_FALSE(deb.empty()) << why;
  std::string out;
  kvtest::runCommand({"lintian", "--no-tag-display-limit", deb}, &out, 600s);
  std::istringstream in(out);
  std::string errors;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("E: ", 0) == 0) errors += line + "\n";
  EXPECT_EQ(errors, "") << out;

  std::string listing;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-c", deb}, &listing), 0);
  for (const char* doc :
       {"./usr/share/doc/kelvane/copyright", "./usr/share/doc/kelvane/changelog.Debian.gz"})
    EXPECT_NE(listing.find(doc), std::string::npos) << doc << "\n" << listing;
  // The debugging information stripped from the programs is in a package of its own.
  std::string dbgsym;
  for (const auto& e : fs::directory_iterator(fs::path(deb).parent_path()))
    if (e.path().extension() == ".ddeb") dbgsym = e.path().string();
  ASSERT_FALSE(dbgsym.empty()) << "no -dbgsym package beside " << deb;
  std::string debugListing;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-c", dbgsym}, &debugListing), 0);
  EXPECT_NE(debugListing.find("./usr/lib/debug/.build-id/"), std::string::npos) << debugListing;

  std::string maintainer;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-f", deb, "Maintainer"}, &maintainer), 0);
  EXPECT_EQ(maintainer.rfind("Kelvane Project <", 0), 0u) << maintainer;
}

}  // namespace
