// The hive file as users meet it: nothing writes into one the readers call damaged, and every
// writer says so in the readers' words; the members of the hive folder's group share it,
// whichever of them made its files; its write-ahead log stays small, so a nearly full disk
// keeps taking writes; and a full one is said as such.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;
using platform::RegistryError;
using platform::RegistryTransaction;

namespace {

const std::string kKey = "System\\CurrentControlSet\\Services\\KelvaneSync\\Settings";
const std::string kRootedKey = "HKLM\\" + kKey;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int waitExit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs f in a forked child; its result is the exit status (99 when it throws).
int inChild(const std::function<int()>& f) {
  pid_t pid = fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = f();
    } catch (...) {
      // rc stays 99: the parent's check sees the throw.
    }
    _exit(rc);
  }
  return waitExit(pid);
}

// Writes on a thread of its own, which closes its connection when it ends: the hive file is
// then whole on disk, with no log beside it (as after the last program closed it).
void writeAndClose(const std::function<void(Registry&)>& f) {
  std::thread([&] {
    Registry reg(Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(kKey, true));
    f(reg);
  }).join();
}

// A hive of n server-list entries (about 48 KB for 300), whole on disk.
void buildHive(int n) {
  writeAndClose([n](Registry&) {
    RegistryTransaction tx(Hive::LocalMachine);
    Registry hosts(Hive::LocalMachine);
    ASSERT_TRUE(hosts.openKey(kKey + "\\Hosts", true));
    for (int i = 0; i < n; ++i)
      hosts.writeString("Item" + std::to_string(i), "time" + std::to_string(i) + ".example.org=0");
    ASSERT_TRUE(tx.commit());
  });
}

struct Outcome {
  int status;
  std::string out;
};

Outcome run(std::vector<std::string> argv) {
  Outcome o;
  o.status = kvtest::runCommand(argv, &o.out);
  return o;
}

std::string tool(const char* name) {
  return kvtest::binaryDir() + "/bin/" + name;
}

// A hive cut off in the middle of a page, as a full disk or a crashed copy leaves one: SQLite
// still writes into such a file, and the file grows and stays corrupt. The registry object,
// kelvane-reg and the service program's install each refuse, in the readers' words, and the
// file stays as it was. A hive damaged while a writer has it open is refused the same way,
// and kelvane-sc names the damage when it cannot start the service.
TEST(Hive, NothingWritesIntoADamagedHive) {
  kvtest::Stage stage;
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);
  const std::string hive = platform::machineHivePath();
  buildHive(300);
  Outcome registered = run({tool("KelvaneSync"), "-install", "-silent"});
  ASSERT_EQ(registered.status, 0) << registered.out;
  ASSERT_FALSE(fs::exists(hive + "-wal"));
  const auto whole = fs::file_size(hive);
  ASSERT_GT(whole, 16384u);

  // Opened for writing while whole, then cut: the open writer is refused too.
  Registry open(Hive::LocalMachine);
  ASSERT_TRUE(open.openKey(kKey, true));
  open.writeInteger("DebugLevel", 1);
  // Cut in the middle of a page, with a third of the file gone.
  ASSERT_EQ(truncate(hive.c_str(), static_cast<off_t>(whole / 4096 * 2 / 3 * 4096 + 1500)), 0);
  const std::string problem = platform::hiveProblem(Hive::LocalMachine);
  ASSERT_EQ(problem.rfind("the registry hive " + hive + " is damaged: ", 0), 0u) << problem;
  const std::string damaged = readBytes(hive);

  try {
    open.writeInteger("DebugLevel", 2);
    ADD_FAILURE() << "a write into the damaged hive went through";
  } catch (const RegistryError& e) {
    EXPECT_EQ(e.text(), "Failed to set data for 'DebugLevel'");
    EXPECT_EQ(e.cause(), problem);
    EXPECT_EQ(std::string(e.what()), e.text() + ": " + problem);
  }
  Registry fresh(Hive::LocalMachine);
  EXPECT_FALSE(fresh.openKey(kKey, false));
  EXPECT_FALSE(fresh.openKey(kKey + "\\New", true));
  {
    RegistryTransaction tx(Hive::LocalMachine);
    EXPECT_FALSE(fresh.openKey(kKey, true));
    EXPECT_FALSE(tx.commit());
  }

  Outcome add = run({tool("kelvane-reg"), "add", kRootedKey, "TimeStamp", "dword", "5"});
  EXPECT_EQ(add.status, 3) << add.out;
  EXPECT_EQ(add.out, "kelvane-reg: " + problem + "\n");
  Outcome query = run({tool("kelvane-reg"), "query", kRootedKey});
  EXPECT_EQ(query.status, 3) << query.out;
  EXPECT_EQ(query.out, add.out);

  Outcome install = run({tool("KelvaneSync"), "-install"});
  EXPECT_EQ(install.status, 1) << install.out;
  EXPECT_EQ(install.out.find("installed successfully"), std::string::npos) << install.out;
  EXPECT_NE(install.out.find(problem), std::string::npos) << install.out;

  // The service control tool says why a start failed, not only how.
  Outcome start = run({tool("kelvane-sc"), "start", "KelvaneSync"});
  EXPECT_EQ(start.status, 1) << start.out;
  EXPECT_NE(start.out.find("kelvane-sc: " + problem + "\n"), std::string::npos) << start.out;

  EXPECT_TRUE(readBytes(hive) == damaged) << "the damaged hive was written to";
}

// A database that only looks like a hive, and a hive this user can read but whose folder
// refuses the shared-memory file every reader needs, are each said for what they are: a user
// told "damaged" may replace the file and lose the settings.
TEST(Hive, ProblemsNameTheirRealCause) {
  kvtest::Stage stage;
  const std::string hive = platform::machineHivePath();
  fs::create_directories(stage.root());
  ASSERT_EQ(kvtest::runCommand(
                {"sqlite3", hive, "CREATE TABLE settings(name, value); PRAGMA user_version = 1;"}),
            0);
  // Nothing in it is damaged: it is simply not a hive.
  EXPECT_EQ(platform::hiveProblem(Hive::LocalMachine), hive + " is not a registry hive");
  Outcome q = run({tool("kelvane-reg"), "query", kRootedKey});
  EXPECT_EQ(q.status, 3);
  EXPECT_EQ(q.out, "kelvane-reg: " + hive + " is not a registry hive\n");

  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  fs::remove(hive);
  buildHive(3);
  ASSERT_FALSE(fs::exists(hive + "-shm"));
  chmod(stage.dir().c_str(), 0755);
  chmod(stage.root().c_str(), 0755);
  chmod(hive.c_str(), 0644);
  Outcome o;
  o.status = kvtest::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 tool("kelvane-reg"), "query", kRootedKey},
                                &o.out);
  EXPECT_EQ(o.status, 3) << o.out;
  EXPECT_EQ(o.out, "kelvane-reg: no access to " + hive + ": this user may not create or write " +
                       hive + "-shm, which every reader of the hive needs\n");
}

// Two members of the hive folder's group, neither of them root and each with a primary group
// of their own: whoever opens the hive first makes its -wal and -shm files, and the other
// still reads and writes it, while the first has it open and after.
TEST(Hive, MembersOfTheFoldersGroupShareTheHive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become other users";
  kvtest::Stage stage;
  constexpr gid_t kGroup = 64711;
  constexpr uid_t kFirst = 64712, kSecond = 64713;
  const std::string hive = platform::machineHivePath();
  fs::create_directories(stage.root());
  chmod(stage.dir().c_str(), 0755);
  ASSERT_EQ(chown(stage.root().c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(stage.root().c_str(), 02770), 0);

  // Made by root (the package, the service): in the group, for the group.
  writeAndClose([](Registry& reg) { reg.writeString("LocalIp", "root"); });
  struct stat st {};
  ASSERT_EQ(stat(hive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, kGroup);
  ASSERT_FALSE(fs::exists(hive + "-wal"));

  auto asMember = [&](uid_t uid, const std::function<int()>& f) {
    return [=] {
      const gid_t groups[] = {kGroup};
      if (setgroups(1, groups) != 0 || setresgid(uid, uid, uid) != 0 ||
          setresuid(uid, uid, uid) != 0)
        return 90;
      return f();
    };
  };
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  // The first member opens the hive, writes and keeps it open until told.
  pid_t first = fork();
  if (first == 0) {
    int rc = asMember(kFirst, [&] {
      Registry reg(Hive::LocalMachine);
      if (!reg.openKey(kKey, false)) return 1;
      reg.writeString("LocalIp", "first");
      char c = 'r';
      if (write(ready[1], &c, 1) != 1) return 2;
      if (read(done[0], &c, 1) != 1) return 3;
      return reg.readString("LocalIp") == "second" ? 0 : 4;
    })();
    _exit(rc);
  }
  close(ready[1]);
  close(done[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  for (const char* side : {"-wal", "-shm"}) {
    ASSERT_EQ(stat((hive + side).c_str(), &st), 0) << side;
    EXPECT_EQ(st.st_uid, kFirst) << side << ": made by the first member";
    EXPECT_EQ(st.st_gid, kGroup) << side;
    EXPECT_EQ(st.st_mode & 0777, 0660u) << side;
  }
  // The second member reads what the last one wrote and writes its own.
  auto second = [&](const char* before, const char* after) {
    return inChild(asMember(kSecond, [=] {
      Registry reg(Hive::LocalMachine);
      if (!reg.openKey(kKey, false)) return 1;
      if (reg.readString("LocalIp") != before) return 2;
      reg.writeString("LocalIp", after);
      return platform::hiveProblem(Hive::LocalMachine).empty() ? 0 : 3;
    }));
  };
  EXPECT_EQ(second("first", "second"), 0) << "while the first member has the hive open";
  ASSERT_EQ(write(done[1], "d", 1), 1);
  EXPECT_EQ(waitExit(first), 0);
  close(ready[0]);
  close(done[1]);
  EXPECT_EQ(second("second", "again"), 0) << "after the first member closed the hive";
}

using kvtest::fillUntil;
using kvtest::onSmallDisk;

// A hive of about 24 KB with a few hundred KB free takes writes at a service's pace for as
// long as they come: the write-ahead log is given back, not kept at its largest.
TEST(Hive, ASmallHiveKeepsWorkingWithLittleFreeSpace) {
  kvtest::Stage stage;
  const std::string root = stage.root();
  const int rc = onSmallDisk(root, "2m", [&] {
    buildHive(120);
    const std::string hive = platform::machineHivePath();
    if (fs::file_size(hive) > 32 * 1024) return 1;
    if (!fillUntil(root, 400 * 1024)) return 2;
    Registry reg(Hive::LocalMachine);
    if (!reg.openKey(kKey, true)) return 3;
    std::vector<uint8_t> record(248);
    for (int i = 0; i < 3000; ++i) {
      record[i % record.size()] = static_cast<uint8_t>(i);
      try {
        RegistryTransaction tx(Hive::LocalMachine);
        reg.writeBinary("ClockStatus", record.data(), static_cast<int>(record.size()));
        reg.writeInteger("TimeStamp", i);
        if (!tx.commit()) return 4;
      } catch (const RegistryError& e) {
        std::fprintf(stderr, "write %d: %s: %s\n", i, e.what(), e.cause().c_str());
        return 5;
      }
    }
    std::error_code ec;
    const auto wal = fs::file_size(hive + "-wal", ec);
    if (!ec && wal > 256 * 1024) return 6;
    return reg.readInteger("TimeStamp") == 2999 ? 0 : 7;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
}

// A disk that is full is said to be: kelvane-reg names the cause of the refused write.
TEST(Hive, AFullDiskIsSaid) {
  kvtest::Stage stage;
  const std::string root = stage.root();
  const std::string said = stage.dir() + "/said";
  const int rc = onSmallDisk(root, "1m", [&] {
    buildHive(20);
    // Open, as the running service has it: its shared-memory file is in place.
    Registry service(Hive::LocalMachine);
    if (!service.openKeyReadOnly(kKey) || service.keyNames().empty()) return 90;
    fillUntil(root, 0);
    std::string big(64 * 1024, 'x');
    std::string out, all;
    int status =
        kvtest::runCommand({tool("kelvane-reg"), "add", kRootedKey, "Notes", "sz", big}, &out);
    all += std::to_string(status) + " " + out;
    // A new key takes room too: its open for writing fails for the same reason.
    std::string name(3000, 'k');
    status = kvtest::runCommand(
        {tool("kelvane-reg"), "add", kRootedKey + "\\" + name, "V", "sz", big}, &out);
    all += std::to_string(status) + " " + out;
    // So does a deletion, which needs room in the log first.
    status = kvtest::runCommand({tool("kelvane-reg"), "delete", kRootedKey + "\\Hosts"}, &out);
    all += std::to_string(status) + " " + out;
    // A program shows what the exception says: the cause with the class library's text.
    try {
      Registry reg(Hive::LocalMachine);
      if (!reg.openKey(kKey, false)) return 91;
      reg.writeString("TimeStamp", big);
      all += "written\n";
    } catch (const RegistryError& e) {
      all += std::string(e.what()) + "\n";
    }
    std::ofstream(said) << all;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
  const std::string full =
      "cannot write " + platform::machineHivePath() + ": No space left on device";
  EXPECT_EQ(readBytes(said), "1 kelvane-reg: Failed to set data for 'Notes': " + full +
                                 "\n"
                                 "1 kelvane-reg: cannot open for writing: HKEY_LOCAL_MACHINE\\" +
                                 kKey + "\\" + std::string(3000, 'k') + ": " + full +
                                 "\n"
                                 "1 kelvane-reg: cannot delete: HKEY_LOCAL_MACHINE\\" +
                                 kKey + "\\Hosts: " + full +
                                 "\n"
                                 "Failed to set data for 'TimeStamp': " +
                                 full + "\n");
}

// A hive on a file system mounted read-only still reads, for every program: the service
// control tool finds the service registered there; and a write says why it cannot be made.
TEST(Hive, AReadOnlyFileSystemStillReads) {
  kvtest::Stage stage;
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);
  const std::string root = stage.root();
  const std::string said = stage.dir() + "/said";
  buildHive(3);
  // A registration of a program that is not there: a start gets as far as looking for it.
  ASSERT_EQ(run({tool("kelvane-reg"), "add", "HKLM\\System\\CurrentControlSet\\Services\\KvRo",
                 "ImagePath", "sz", "/nonexistent/kvro"})
                .status,
            0);
  const std::string hive = platform::machineHivePath();
  ASSERT_FALSE(fs::exists(hive + "-wal"));
  fs::create_directories(root + "/run");
  const int rc = inChild([&] {
    // The hive's folder read-only, its runtime folder (sockets, locks) writable as on a
    // machine whose /var is read-only and /run is not.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
        mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
        mount("tmpfs", (root + "/run").c_str(), "tmpfs", 0, "mode=0755") != 0)
      return 77;
    std::string all, out;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {tool("kelvane-reg"), "query", kRootedKey + "\\Hosts", "Item1"},
             {tool("kelvane-reg"), "add", kRootedKey, "DebugLevel", "dword", "1"},
             {tool("kelvane-sc"), "query", "KvRo"},
             {tool("kelvane-sc"), "start", "KvRo"}}) {
      out.clear();
      const int status = kvtest::runCommand(args, &out);
      all += std::to_string(status) + " " + out;
    }
    try {
      Registry reg(Hive::LocalMachine);
      if (!reg.openKeyReadOnly(kKey + "\\Hosts")) return 91;
      all += reg.readString("Item2") + "\n";
    } catch (const RegistryError& e) {
      all += std::string(e.what()) + "\n";
    }
    std::ofstream(said) << all;
    return 0;
  });
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(readBytes(said),
            "0 time1.example.org=0\n"
            "1 kelvane-reg: cannot open for writing: " +
                kRootedKey.substr(0, 0) + "HKEY_LOCAL_MACHINE\\" + kKey + ": cannot write " + hive +
                ": Read-only file system\n"
                "0 SERVICE_NAME: KvRo\nSTATE: 1 STOPPED\nPID: 0\n"
                "1 kelvane-sc: start KvRo failed: 2 The system cannot find the file specified.\n"
                "time2.example.org=0\n");
  // Nothing was made beside the hive while it could not be written.
  EXPECT_FALSE(fs::exists(hive + "-wal"));
}

// A hive on a read-only file system with its log beside it but no shared-memory file (the
// last program to write ended without closing, then the file system went read-only): a log
// that holds changes cannot be read there, and that is said, with the files and the cause,
// never read as an empty hive; an empty log holds nothing, and the hive reads as it is.
TEST(Hive, AReadOnlyHiveWithALogButNoSharedMemoryFile) {
  kvtest::Stage stage;
  const std::string root = stage.root();
  const std::string hive = platform::machineHivePath();
  buildHive(3);
  // The log as a writer leaves it, copied while the writer has the hive open.
  std::thread([&] {
    Registry reg(Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(kKey, true));
    reg.writeString("Latest", "from the log");
    fs::copy_file(hive, hive + ".keep");
    fs::copy_file(hive + "-wal", hive + "-wal.keep");
  }).join();
  fs::rename(hive + ".keep", hive);
  fs::rename(hive + "-wal.keep", hive + "-wal");
  fs::remove(hive + "-shm");
  ASSERT_GT(fs::file_size(hive + "-wal"), 32u);
  const std::string said = stage.dir() + "/said";
  const auto readOnly = [&](const std::vector<std::string>& args) {
    return inChild([&] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
          mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return 77;
      std::string out;
      const int status = kvtest::runCommand(args, &out);
      std::ofstream(said) << status << " " << out;
      return 0;
    });
  };
  int rc = readOnly({tool("kelvane-reg"), "query", kRootedKey + "\\Hosts", "Item1"});
  if (rc == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(rc, 0);
  const std::string why = "cannot read " + hive + ": its log " + hive +
                          "-wal holds changes, and reading them needs " + hive +
                          "-shm, which cannot be made: Read-only file system";
  EXPECT_EQ(readBytes(said), "3 kelvane-reg: " + why + "\n");
  EXPECT_FALSE(fs::exists(hive + "-shm"));
  // The service tool says the same, and neither "not installed" nor "does not exist"; the
  // hive's problem, which fails a settings load, is that too, not an empty hive.
  for (const char* verb : {"query", "start"}) {
    ASSERT_EQ(readOnly({tool("kelvane-sc"), verb, "KelvaneSync"}), 0);
    const std::string out = readBytes(said);
    EXPECT_EQ(out.rfind("1 ", 0), 0u) << out;
    EXPECT_NE(out.find("kelvane-sc: " + std::string(verb) + " KelvaneSync failed: " + why + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("NOT_INSTALLED"), std::string::npos) << out;
    EXPECT_EQ(out.find("1060"), std::string::npos) << out;
  }
  ASSERT_EQ(
      inChild([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) ||
            mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
          return 77;
        std::ofstream(said) << platform::hiveProblem(Hive::LocalMachine);
        return 0;
      }),
      0);
  EXPECT_EQ(readBytes(said), why);

  // An empty log: the hive reads as it is.
  fs::resize_file(hive + "-wal", 0);
  ASSERT_EQ(readOnly({tool("kelvane-reg"), "query", kRootedKey + "\\Hosts", "Item1"}), 0);
  EXPECT_EQ(readBytes(said), "0 time1.example.org=0\n");
}

}  // namespace
