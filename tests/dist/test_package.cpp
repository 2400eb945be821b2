// The Debian package as an administrator meets it: installed, upgraded, removed and purged
// with dpkg in a mount namespace whose /usr, /etc and /var are overlays, so the machine keeps
// none of it; and checked by lintian, which finds no error in it or in its -dbgsym package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "kelvane_version.h"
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

// The package of this build, made once for the tests that install it.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stage_ = new kvtest::Stage;
    deb_ = buildPackage(*stage_, &why_);
  }
  static void TearDownTestSuite() {
    delete stage_;
    stage_ = nullptr;
  }

  // Runs a scenario of package_lifecycle.sh in a namespace of its own: what it found, as a map.
  std::map<std::string, std::string> run(const std::string& scenario,
                                         std::chrono::seconds limit = 600s) {
    if (geteuid() != 0) {
      skip_ = "dpkg needs root";
      return {};
    }
    if (kvtest::findProgram("unshare").empty() || kvtest::findProgram("dpkg").empty()) {
      skip_ = "no unshare or dpkg here";
      return {};
    }
    for (const char* machine : {"/usr", "/etc", "/var"})
      if (work_.dir().rfind(machine, 0) == 0) {
        skip_ = std::string("the stage lies below ") + machine + ", which the test overlays";
        return {};
      }
    if (deb_.empty()) {
      ADD_FAILURE() << why_;
      return {};
    }
    const int status =
        kvtest::runCommand({"unshare", "--mount", "--net", "--propagation", "private", "/bin/sh",
                            kvtest::sourceDir() + "/tests/dist/package_lifecycle.sh", deb_,
                            kvtest::binaryDir() + "/bin/kelvane-reg", work_.dir(), scenario},
                           &out_, limit);
    if (status == 77) skip_ = "no overlays in a mount namespace here: " + out_;
    return findings(out_);
  }
  // Every expected finding, with what the run said when one differs.
  void expect(const std::map<std::string, std::string>& found,
              const std::map<std::string, std::string>& expected) {
    for (const auto& [name, value] : expected) {
      auto it = found.find(name);
      EXPECT_EQ(it == found.end() ? "(not said)" : it->second, value) << name;
    }
    if (HasFailure())
      ADD_FAILURE() << out_ << "\n"
                    << readFile(work_.dir() + "/dpkg.log") << "\n"
                    << readFile(work_.dir() + "/panel.log");
  }

  static kvtest::Stage* stage_;
  static std::string deb_, why_;
  kvtest::Stage work_;
  std::string out_, skip_;
};
kvtest::Stage* Package::stage_ = nullptr;
std::string Package::deb_;
std::string Package::why_;

// Install, upgrade, remove and purge, each as users expect: the group and a registry made
// before are shared; an upgrade runs the new program; a removal leaves no service running from
// a deleted file and no unit or autostart entry behind, but keeps the settings; a purge leaves
// nothing of the system, though root's panel is open through it, and takes the group the
// package made.
TEST_F(Package, InstallsUpgradesRemovesAndPurgesAsUsersExpect) {
  auto f = run("lifecycle");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  expect(f, {
                {"install", "0"},
                {"group", "yes"},
                {"hive_folder", "2770 kelvane"},
                {"hive", "660 kelvane"},
                {"setting_after_install", "/var/log/kelvane"},
                {"key", "640 root kelvane 48 1"},
                {"member_reads", "/var/log/kelvane"},
                {"member_writes", "yes"},
                {"running_before_upgrade", "RUNNING"},
                {"upgrade", "0"},
                {"key_after_upgrade", "kept"},
                {"running_after_upgrade", "RUNNING"},
                {"old_process_after_upgrade", "no"},
                {"new_process_after_upgrade", "yes"},
                {"runs_deleted_after_upgrade", "no"},
                {"panel_opened", "yes"},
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
                {"panel_runs", "yes"},
                {"after_purge:/etc/kelvane", "no"},
                {"after_purge:/var/lib/kelvane", "no"},
                {"after_purge:/var/log/kelvane", "no"},
                {"after_purge:/run/kelvane", "no"},
                {"group_after_purge", "no"},
            });
}

// A hive cut in its last page under the running service keeps neither dpkg -r from stopping
// it (the registration it cannot take away is said, with why) nor dpkg -P from taking
// everything; and a group kelvane that the administrator made before the package came stays
// theirs, with its id and its member.
TEST_F(Package, ADamagedHiveAndTheAdministratorsGroup) {
  auto f = run("damaged");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  expect(f, {
                {"install", "0"},
                {"running", "RUNNING"},
                {"hive_damaged", "yes"},
                {"remove", "0"},
                {"remove_said", "11"},
                {"process_after_remove", "no"},
                {"runs_deleted_after_remove", "no"},
                {"beside_hive_after_remove", "nono"},
                {"purge", "0"},
                {"after_purge:/etc/kelvane", "no"},
                {"after_purge:/var/lib/kelvane", "no"},
                {"after_purge:/var/log/kelvane", "no"},
                {"after_purge:/run/kelvane", "no"},
                {"group_after_purge", "1500:kvadmin"},
            });
}

// After a boot, with the service started by root, a member of the group opens the panel and
// the wizard: the runtime folder holds every folder each user's programs need, with its mode.
// A single-instance lock that fails for another reason than another copy's is said, and the
// program fails. The service is stopped by a member's kelvane-sc and by the wizard's stop and
// uninstall modes whatever became of the hive under it: deleted, emptied, its key deleted.
TEST_F(Package, EveryMemberAfterEveryBootAndEveryStopWhateverTheHive) {
  auto f = run("member");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  std::map<std::string, std::string> expected = {
      {"install", "0"},
      {"running", "RUNNING"},
      {"runtime_modes", "755 1777 1777"},
      {"member_opens:KelvaneCfg", "yes"},
      {"member_opens:KelvaneWiz", "yes"},
      {"member_blocked:KelvaneCfg",
       "1 KelvaneCfg: The panel cannot start: cannot make /run/kelvane/mutex/UID: Permission "
       "denied"},
      {"member_blocked:KelvaneWiz",
       "1 KelvaneWiz: The wizard cannot start: cannot make /run/kelvane/mutex/UID: Permission "
       "denied"},
  };
  for (const char* damage : {"deleted", "emptied", "key_deleted"})
    for (const char* stopper : {"member_sc", "wizard_stop", "wizard_uninst"})
      expected[std::string("stop:") + damage + ":" + stopper] = "0 no";
  expect(f, expected);
}

// An upgrade gives the service back the state it was in (paused stays paused), and where it
// cannot (a damaged hive), dpkg's output says so and why; the stop leaves nothing beside the
// damaged hive, and a member's panel opens after it. An install without the hive's folder
// says what is missing.
TEST_F(Package, UpgradesKeepTheServicesStateOrSayWhyNot) {
  auto f = run("states");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  expect(f, {
                {"install", "0"},
                {"paused_before_upgrade", "PAUSED"},
                {"upgrade_paused", "0"},
                {"state_after_upgrade", "PAUSED"},
                {"upgrade_damaged", "0"},
                {"upgrade_said", "11"},
                {"beside_hive_after_upgrade", "nono"},
                {"member_panel_after_upgrade", "yes"},
                {"member_panel_runtime_fault", "0"},
                {"install_without_folder",
                 "Service \"KelvaneSync\" failed to install with error: \"the folder "
                 "/var/lib/kelvane does not exist; the installation makes it\""},
            });
}

// An upgrade from a build of before the package had a prerm, whose programs saved the users'
// server list into the shipped one: the edited list is kept beside the machine hive, nothing
// of ours is left in /usr/share, the new build sorts later, and the service runs the new
// program, not the deleted old one.
TEST_F(Package, UpgradesFromAnEarlierBuild) {
  auto f = run("oldbuild");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  expect(f, {
                {"old_install", "0"},
                {"running_before_upgrade", "RUNNING"},
                {"upgrade", "0"},
                {"key_after_upgrade", "qorPadeLuvX"},
                {"version_after_upgrade", std::string(KELVANE_VERSION) + "+git"},
                {"list_kept", "yes"},
                {"list_kept_mode", "660 kelvane"},
                {"shipped_list", "shipped"},
                {"backup_in_share", "no"},
                {"running_after_upgrade", "RUNNING"},
                {"old_process_after_upgrade", "no"},
                {"runs_deleted_after_upgrade", "no"},
                {"purge", "0"},
                {"share_after_purge", "no"},
                {"purge_warned", "0"},
            });
}

// A boot with the service registered but not started (on demand, or stopped before): the
// runtime folder is there as the boot makes it from the package's entry alone (and as the
// package made it when it was installed), so a member's panel and wizard open; a member
// stops, pauses and continues the service but does not start it, and the refusal says the
// rule the package's description says. A panel or wizard ended by SIGTERM, SIGINT, SIGQUIT
// or SIGUSR1 leaves no window behind. On a boot that read no entry, the member's programs say what
// is missing. A runtime folder left bare and root's alone is said with whose it is, and an upgrade
// makes it whole. The wizard's removal on a read-only hive says the cause as the service
// program does.
TEST_F(Package, EveryMemberAfterABootWithNoRootProgram) {
  auto f = run("boot");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  const std::string modes = "755:root 1777:root 1777:root 1777:root 755:root";
  const std::string rule =
      "kelvane-sc: start KelvaneSync failed: only root may start KelvaneSync: it sets the clock "
      "with root's rights; the members of the group kelvane may stop, pause and continue it";
  const std::string missing =
      "cannot make /run/kelvane: Permission denied (/run is root's, mode 755; the runtime "
      "folder is made whole at every boot, and as root at once with \"systemd-tmpfiles "
      "--create kelvane.conf\")";
  std::map<std::string, std::string> expected = {
      {"install", "0"},
      {"runtime_after_install", modes},
      {"runtime_after_boot", modes},
      {"member_start", "1 " + rule},
      {"member_pause", "0 PAUSED"},
      {"member_continue", "0 RUNNING"},
      {"member_stop", "0 STOPPED"},
      {"member_without_entry:KelvaneCfg", "1 KelvaneCfg: The panel cannot start: " + missing},
      {"member_without_entry:KelvaneWiz", "1 KelvaneWiz: The wizard cannot start: " + missing},
      {"member_start_without_entry", "1 " + rule},
      {"member_bare_runtime",
       "1 KelvaneCfg: The panel cannot start: cannot make /run/kelvane/windows: Permission denied "
       "(/run/kelvane is root's, mode 700; the runtime folder is made whole at every boot, and "
       "as root at once with \"systemd-tmpfiles --create kelvane.conf\")"},
      {"upgrade_bare_runtime", "0 " + modes},
      {"member_opens_after_upgrade", "yes"},
  };
  for (const char* program : {"KelvaneCfg", "KelvaneWiz"})
    for (const char* sig : {"TERM", "INT", "QUIT", "USR1"}) {
      expected[std::string("member_opens:") + program + ":" + sig] = "yes yes";
      expected[std::string("left_behind:") + program + ":" + sig] = "0";
    }
  expect(f, expected);
  // A removal refused by a read-only hive names the file and the cause, in the wizard's words
  // as in the service program's.
  EXPECT_NE(f["wizard_uninst_readonly"].find("Read-only file system"), std::string::npos)
      << f["wizard_uninst_readonly"];
  EXPECT_EQ(f["wizard_uninst_readonly"], f["service_uninstall_readonly"]);
  // The package's description says the rule the refusal says.
  std::string description;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-f", deb_, "Description"}, &description), 0);
  EXPECT_NE(description.find("may change the settings and stop, pause\n and continue the "
                             "service; only root starts it"),
            std::string::npos)
      << description;
}

// Upgrades from earlier builds, whose maintainer scripts ran before this build's: a service
// paused, and one hung (SIGSTOP), before the upgrade. A build that kept the state gives it
// back (paused stays paused, the hung one runs the new program); one that recorded a running
// service alone stopped the others without a word, and this build's scripts say so in dpkg's
// output, with what to do.
TEST_F(Package, UpgradesFromAnEarlierBuildThatRecordedRunningAlone) {
  auto f = run("earlier:running-only");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  const std::string said =
      "kelvane: KelvaneSync is stopped. The build upgraded from "
      "(1.0.0+git20261213182635.b94ee2c-1) recorded a running service";
  expect(f, {
                {"earlier_install:paused", "0"},
                {"before_upgrade:paused", "PAUSED"},
                {"upgrade:paused", "0"},
                {"after_upgrade:paused", "STOPPED"},
                {"old_process:paused", "no"},
                {"upgrade_said:paused", said},
                {"purge:paused", "0"},
                {"earlier_install:hung", "0"},
                {"before_upgrade:hung", "NOT_RESPONDING"},
                {"upgrade:hung", "0"},
                {"after_upgrade:hung", "STOPPED"},
                {"old_process:hung", "no"},
                {"upgrade_said:hung", said},
                {"purge:hung", "0"},
            });
  std::printf("dpkg -i from the earlier build, paused: %s s, hung: %s s\n",
              f["upgrade_seconds:paused"].c_str(), f["upgrade_seconds:hung"].c_str());
}

TEST_F(Package, UpgradesFromAnEarlierBuildThatKeptTheState) {
  auto f = run("earlier:states");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  expect(f, {
                {"earlier_install:paused", "0"},
                {"before_upgrade:paused", "PAUSED"},
                {"upgrade:paused", "0"},
                {"after_upgrade:paused", "PAUSED"},
                {"old_process:paused", "no"},
                {"upgrade_said:paused", ""},
                {"purge:paused", "0"},
                {"earlier_install:hung", "0"},
                {"before_upgrade:hung", "NOT_RESPONDING"},
                {"upgrade:hung", "0"},
                {"after_upgrade:hung", "RUNNING"},
                {"old_process:hung", "no"},
                {"upgrade_said:hung", ""},
                {"purge:hung", "0"},
            });
  std::printf("dpkg -i from the earlier build, paused: %s s, hung: %s s\n",
              f["upgrade_seconds:paused"].c_str(), f["upgrade_seconds:hung"].c_str());
}

// This build's stop of a hung service (SIGSTOP), on an upgrade and on a removal: the service
// is continued so that it takes the stop, and dpkg's output says so; the stop's wait ends by
// the service's end, never by a time-out running out (a stopped service made dpkg -i wait out
// kelvane-sc's and SIGTERM's time-outs, 117 s against 21-33 s). The seconds are printed, not
// bounded: load moves them.
TEST_F(Package, AHungServiceDelaysNoUpgradeOrRemoval) {
  auto f = run("hung");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  expect(f, {
                {"install", "0"},
                {"upgrade_running", "0 RUNNING"},
                {"frozen", "NOT_RESPONDING"},
                {"upgrade_hung", "0 RUNNING"},
                {"old_process_after_upgrade", "no"},
                {"upgrade_hung_said", "1"},
                {"upgrade_hung_timed_out", "0"},
                {"remove_hung", "0"},
                {"process_after_remove", "no"},
                {"remove_hung_said", "1"},
                {"remove_hung_timed_out", "0"},
            });
  std::printf("dpkg -i running, hung: %s s; dpkg -r hung: %s s\n", f["upgrade_seconds"].c_str(),
              f["remove_seconds"].c_str());
}

// The runtime folder, or the services' folder in it, wiped under the running service: the
// service is still the one root and a member find and ask, a start is refused and no second
// one runs, and an upgrade and a removal each leave no old process. Folders another user made
// first at root's and the member's names of named mutexes keep neither's panel nor wizard
// from opening. A removal that fails under the running service says it left it stopped.
TEST_F(Package, TheServiceStaysTheOneWhateverItsRuntimeFolder) {
  auto f = run("wiped");
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  std::map<std::string, std::string> expected = {
      {"install", "0"},
      {"upgrade", "0"},
      {"old_process_after_upgrade", "no"},
      {"running_after_upgrade", "RUNNING 1"},
      {"remove", "0"},
      {"process_after_remove", "no"},
      {"runs_deleted_after_remove", "no"},
      {"reinstall", "0"},
  };
  for (const char* wipe : {"/run/kelvane", "/run/kelvane/services"}) {
    const std::string at = std::string(":") + wipe;
    expected["query" + at] = "RUNNING same";
    expected["member_query" + at] = "RUNNING";
    // Refused as already running, and the lock is held again, by one process.
    expected["start" + at] = "1 1 1";
    expected["processes" + at] = "1";
  }
  for (const char* program : {"KelvaneCfg", "KelvaneWiz"}) {
    expected[std::string("root_opens:") + program] = "yes";
    expected[std::string("member_opens:") + program] = "yes";
  }
  for (const char* remover : {"service", "wizard"}) {
    expected[std::string("failed_removal_said:") + remover] = "1";
    expected[std::string("failed_removal_left:") + remover] = "STOPPED";
  }
  expect(f, expected);
}

// Every state of every place the programs keep under /run/kelvane and /var/lib/kelvane
// (tests/dist/places.sh): absent, another user's, another mode, the other kind in its place,
// a link; with the service stopped and running. Each program of root, a member and a user who
// is none works or refuses naming whose the place is, its mode and the fix; there is never a
// second service, and the running one is always stopped. This run walks a fixed sample (each
// place once, in turn in each state, and the rows the service's places were mended for);
// KVTEST_EVERY_PLACE=1 (make places) walks every state of every place.
TEST_F(Package, EveryStateOfEveryPlace) {
  // Not a KELVANE_ variable: the harness drops those of the caller.
  const char* all = std::getenv("KVTEST_EVERY_PLACE");
  const bool every = all && std::string(all) == "1";
  auto f = run(every ? "places:all" : "places", every ? 6h : 2400s);
  if (!skip_.empty()) GTEST_SKIP() << skip_;
  ASSERT_EQ(f["end"], "yes") << out_ << readFile(work_.dir() + "/dpkg.log");
  int cells = 0;
  for (const auto& [name, value] : f) {
    if (name.rfind("cell:", 0) != 0) continue;
    ++cells;
    EXPECT_EQ(value, "ok") << name;
  }
  EXPECT_GT(cells, 100) << out_;
  std::printf("%d cells walked\n", cells);
}

// lintian, Debian's own check of a package, finds no error in the package or in its -dbgsym
// package: the programs are stripped (their debugging information is in the -dbgsym
// package, whose md5sums name its own files and whose documentation is the main package's),
// the copyright and changelog are there, the description and the maintainer say what they
// should, the desktop entries are sound.
TEST_F(Package, LintianFindsNoErrorInEitherPackage) {
  if (kvtest::findProgram("lintian").empty()) GTEST_SKIP() << "no lintian here";
  ASSERT_FALSE(deb_.empty()) << why_;
  std::string dbgsym;
  for (const auto& e : fs::directory_iterator(fs::path(deb_).parent_path()))
    if (e.path().extension() == ".ddeb") dbgsym = e.path().string();
  ASSERT_FALSE(dbgsym.empty()) << "no -dbgsym package beside " << deb_;
  for (const std::string& package : {deb_, dbgsym}) {
    std::string out;
    kvtest::runCommand({"lintian", "--tag-display-limit", "0", package}, &out, 600s);
    std::istringstream in(out);
    std::string errors;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("E: ", 0) == 0) errors += line + "\n";
    EXPECT_EQ(errors, "") << package << "\n" << out;
  }

  std::string listing;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-c", deb_}, &listing), 0);
  for (const char* doc :
       {"./usr/share/doc/kelvane/copyright", "./usr/share/doc/kelvane/changelog.Debian.gz"})
    EXPECT_NE(listing.find(doc), std::string::npos) << doc << "\n" << listing;
  std::string debugListing;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-c", dbgsym}, &debugListing), 0);
  EXPECT_NE(debugListing.find("./usr/lib/debug/.build-id/"), std::string::npos) << debugListing;
  EXPECT_NE(debugListing.find("./usr/share/doc/kelvane-dbgsym -> kelvane"), std::string::npos)
      << debugListing;

  std::string maintainer;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-f", deb_, "Maintainer"}, &maintainer), 0);
  EXPECT_EQ(maintainer.rfind("Kelvane Project <", 0), 0u) << maintainer;
  // Every build sorts after the ones before it: its version names its commit's time (a
  // source tree that is no git work tree has none to name).
  if (kvtest::runCommand({"git", "-C", kvtest::sourceDir(), "rev-parse", "HEAD"}) != 0) return;
  std::string version;
  ASSERT_EQ(kvtest::runCommand({"dpkg-deb", "-f", deb_, "Version"}, &version), 0);
  EXPECT_EQ(version.rfind(std::string(KELVANE_VERSION) + "+git", 0), 0u) << version;
  EXPECT_EQ(kvtest::runCommand({"dpkg", "--compare-versions", version.substr(0, version.size() - 1),
                                "gt", std::string(KELVANE_VERSION) + "-1"}),
            0)
      << version;
}

}  // namespace

TEST(PackageVersion, ChangelogsWrittenAtOnceAreEachWhole) {
  // Each making of the package writes the changelog that names its version (the package
  // tests make theirs side by side). Through one fixed temporary name, half of six runs at
  // once failed ("file RENAME failed"). The build's script, aimed at the stage, six at once
  // ten times over: every run succeeds and leaves one whole changelog, readable by all.
  if (kvtest::findProgram("cmake").empty() || kvtest::findProgram("gzip").empty())
    GTEST_SKIP() << "no cmake or gzip here";
  kvtest::Stage stage;
  std::string script = readFile(kvtest::binaryDir() + "/dist/cpack-version.cmake");
  const std::string head = "set(kv_changelog \"";
  const size_t at = script.find(head);
  ASSERT_NE(at, std::string::npos) << "the script no longer names its changelog so";
  const std::string changelog = stage.dir() + "/changelog.Debian.gz";
  script.replace(at, script.find('\n', at) - at, head + changelog + "\")");
  const std::string path = stage.dir() + "/cpack-version.cmake";
  std::ofstream(path) << script;
  std::string said;
  ASSERT_EQ(kvtest::runCommand({"/bin/sh", "-c",
                                "failed=0; for round in 1 2 3 4 5 6 7 8 9 10; do pids=; "
                                "for run in 1 2 3 4 5 6; do cmake -P \"$0\" & pids=\"$pids $!\"; "
                                "done; for p in $pids; do wait $p || failed=$((failed + 1)); "
                                "done; done; echo \"failed=$failed\"",
                                path},
                               &said, 120s),
            0)
      << said;
  EXPECT_NE(said.find("failed=0"), std::string::npos) << said;
  EXPECT_EQ(kvtest::runCommand({"gzip", "-t", changelog}), 0);
  EXPECT_EQ(fs::status(changelog).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  for (const auto& e : fs::directory_iterator(stage.dir()))
    EXPECT_EQ(e.path().filename().string().rfind("changelog.Debian.gz.", 0), std::string::npos)
        << "a copy left behind: " << e.path();
}
