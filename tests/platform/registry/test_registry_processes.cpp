// The registry between processes: a save is seen whole or not at all, a writer killed in
// the middle of a save leaves the previous values, take-and-delete hands a value to one
// process only, and a process that may not write (or read) the hive gets what Windows gives.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "tests/harness/harness.h"

using platform::Hive;
using platform::Registry;
using platform::RegistryTransaction;

namespace {

const std::string kKey = "System\\CurrentControlSet\\Services\\KelvaneSync\\Settings";
constexpr int kValues = 45;  // the size of a settings save

// One save of generation gen: 45 values of the three types, all telling gen.
void save(Registry& reg, int gen) {
  RegistryTransaction tx(Hive::LocalMachine);
  if (!reg.openKey(kKey, true)) throw std::runtime_error("cannot open");
  for (int i = 0; i < kValues; ++i) {
    std::string name = 'V' + std::to_string(i);
    switch (i % 3) {
      case 0:
        reg.writeInteger(name, gen);
        break;
      case 1:
        reg.writeString(name, std::to_string(gen));
        break;
      default:
        reg.writeFloat(name, gen + 0.5);
    }
  }
  reg.closeKey();
  if (!tx.commit()) throw std::runtime_error("commit failed");
}

// The generations the 45 values tell, read in one snapshot; empty when the key is missing.
std::set<int> load(Registry& reg) {
  RegistryTransaction tx(Hive::LocalMachine);
  std::set<int> gens;
  if (!reg.openKeyReadOnly(kKey)) return gens;
  for (int i = 0; i < kValues; ++i) {
    std::string name = 'V' + std::to_string(i);
    switch (i % 3) {
      case 0:
        gens.insert(reg.readInteger(name));
        break;
      case 1:
        gens.insert(std::stoi(reg.readString(name)));
        break;
      default:
        gens.insert(static_cast<int>(reg.readFloat(name)));
    }
  }
  reg.closeKey();
  return gens;
}

// Runs f in a forked child whose exit status is f's result (99 when it throws).
pid_t spawn(const std::function<int()>& f) {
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
  return pid;
}

int waitExit(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(RegistryProcesses, ReadersNeverSeeHalfASave) {
  kvtest::Stage stage;
  Registry reg(Hive::LocalMachine);
  save(reg, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  pid_t writer = spawn([&] {
    Registry w(Hive::LocalMachine);
    for (int gen = 1; std::chrono::steady_clock::now() < until; ++gen) save(w, gen);
    return 0;
  });
  std::set<int> seen;
  int torn = 0, loads = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto gens = load(reg);
    ++loads;
    if (gens.size() != 1) {
      ++torn;
    } else {
      seen.insert(*gens.begin());
    }
  }
  EXPECT_EQ(waitExit(writer), 0);
  EXPECT_EQ(torn, 0) << "of " << loads << " loads";
  EXPECT_GT(seen.size(), 2u) << "the reader did not overlap the writer";
}

TEST(RegistryProcesses, WriterKilledInTheMiddleOfASaveLeavesTheOldValues) {
  kvtest::Stage stage;
  Registry reg(Hive::LocalMachine);
  save(reg, 1);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = spawn([&] {
    Registry w(Hive::LocalMachine);
    RegistryTransaction tx(Hive::LocalMachine);
    if (!w.openKey(kKey, true)) return 1;
    w.writeString("Extra", "half");
    for (int i = 0; i < kValues / 2; ++i) w.writeInteger('V' + std::to_string(i * 3), 2);
    if (write(ready[1], "r", 1) != 1) return 2;
    pause();
    return 3;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Readers are not held up by the open save, and do not see it.
  EXPECT_EQ(load(reg), std::set<int>{1});
  kill(writer, SIGKILL);
  EXPECT_EQ(waitExit(writer), 128 + SIGKILL);
  close(ready[0]);
  close(ready[1]);

  EXPECT_EQ(load(reg), std::set<int>{1});
  ASSERT_TRUE(reg.openKeyReadOnly(kKey));
  EXPECT_FALSE(reg.valueExists("Extra"));
  // The dead writer's lock went with it.
  save(reg, 3);
  EXPECT_EQ(load(reg), std::set<int>{3});

  // Killed at any moment, also while committing: the values are always one save.
  std::mt19937 rnd(42);
  int last = 3;
  for (int round = 0; round < 6; ++round) {
    pid_t loop = spawn([&] {
      Registry w(Hive::LocalMachine);
      // Rounds number their saves apart: a fast disk makes hundreds in one round.
      for (int gen = 1000000 * (round + 1);; ++gen) save(w, gen);
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + rnd() % 120));
    kill(loop, SIGKILL);
    EXPECT_EQ(waitExit(loop), 128 + SIGKILL);
    auto gens = load(reg);
    ASSERT_EQ(gens.size(), 1u) << "round " << round;
    EXPECT_GE(*gens.begin(), last);
    last = *gens.begin();
  }
}

TEST(RegistryProcesses, TakeIntegerHandsEachValueToOneProcess) {
  kvtest::Stage stage;
  constexpr int kCount = 300, kTakers = 3;
  Registry reg(Hive::LocalMachine);
  {
    RegistryTransaction tx(Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(kKey, true));
    for (int i = 0; i < kCount; ++i) reg.writeInteger("MustUpdate" + std::to_string(i), i);
  }
  std::vector<pid_t> takers;
  for (int t = 0; t < kTakers; ++t) {
    takers.push_back(spawn([&, t] {
      Registry r(Hive::LocalMachine);
      if (!r.openKey(kKey, false)) return 1;
      std::ofstream out(stage.dir() + "/taken" + std::to_string(t));
      for (int i = 0; i < kCount; ++i) {
        if (auto v = r.takeInteger("MustUpdate" + std::to_string(i))) out << *v << "\n";
      }
      return out.good() ? 0 : 2;
    }));
  }
  for (pid_t p : takers) EXPECT_EQ(waitExit(p), 0);
  std::multiset<int> taken;
  for (int t = 0; t < kTakers; ++t) {
    std::ifstream in(stage.dir() + "/taken" + std::to_string(t));
    for (int v; in >> v;) taken.insert(v);
  }
  EXPECT_EQ(taken.size(), static_cast<size_t>(kCount)) << "a value was taken twice or lost";
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(taken.count(i), 1u) << i;
  EXPECT_TRUE(reg.valueNames().empty());
}

TEST(RegistryProcesses, EveryCallSeesWhatOthersCommitted) {
  kvtest::Stage stage;
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeInteger("TimeStamp", 1);
  Registry reader(Hive::LocalMachine);
  ASSERT_TRUE(reader.openKeyReadOnly(kKey));
  EXPECT_EQ(reader.readInteger("TimeStamp"), 1);

  EXPECT_EQ(waitExit(spawn([] {
              Registry w(Hive::LocalMachine);
              if (!w.openKey(kKey, false)) return 1;
              w.writeInteger("TimeStamp", 2);
              w.writeString("LocalIp", "127.0.0.1");
              return 0;
            })),
            0);
  EXPECT_EQ(reader.readInteger("TimeStamp"), 2);
  EXPECT_EQ(reader.valueNames(), (std::vector<std::string>{"TimeStamp", "LocalIp"}));

  // A hive replaced by a new file (a restored backup, a new stage) is read afresh.
  EXPECT_EQ(waitExit(spawn([] {
              std::string db = platform::machineHivePath();
              for (const char* ext : {"", "-wal", "-shm"}) unlink((db + ext).c_str());
              Registry w(Hive::LocalMachine);
              if (!w.openKey(kKey, true)) return 1;
              w.writeInteger("TimeStamp", 3);
              return 0;
            })),
            0);
  Registry fresh(Hive::LocalMachine);
  ASSERT_TRUE(fresh.openKeyReadOnly(kKey));
  EXPECT_EQ(fresh.readInteger("TimeStamp"), 3);
  EXPECT_EQ(fresh.valueNames(), std::vector<std::string>{"TimeStamp"});
}

// Runs f in a child that has become the unprivileged user nobody.
int asNobody(const std::function<int()>& f) {
  struct passwd* pw = getpwnam("nobody");
  if (!pw) return -2;
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  return waitExit(spawn([&] {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 90;
    return f();
  }));
}

TEST(RegistryProcesses, AProcessThatMayNotWriteTheHiveOpensNothingForWriting) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  kvtest::Stage stage;
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.openKey(kKey, true));
  reg.writeString("SmtpPassword", "secret");
  // Let nobody reach the hive's folder, so only the file's own mode keeps it out.
  chmod(stage.dir().c_str(), 0755);
  chmod(stage.root().c_str(), 0755);

  struct stat st {};
  ASSERT_EQ(stat(platform::machineHivePath().c_str(), &st), 0);
  if (struct group* g = getgrnam("kelvane")) {
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, g->gr_gid);
  } else {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // Neither readable nor writable: every open for writing fails, reads find nothing.
  EXPECT_EQ(asNobody([] {
              Registry r(Hive::LocalMachine);
              if (r.openKey(kKey, false) || r.openKey(kKey, true) || r.openKey("", false)) return 1;
              if (r.openKeyReadOnly(kKey) || r.keyExists(kKey)) return 2;
              if (!r.openKeyReadOnly("") || !r.keyNames().empty()) return 3;
              if (r.deleteKey("System")) return 4;
              return 0;
            }),
            0);

  // Readable but not writable: keys open read-only and read; writing stays refused.
  for (const char* ext : {"", "-wal", "-shm"})
    chmod((platform::machineHivePath() + ext).c_str(), 0644);
  EXPECT_EQ(asNobody([] {
              Registry r(Hive::LocalMachine);
              if (r.openKey(kKey, false) || r.openKey("", false)) return 1;
              if (!r.openKeyReadOnly(kKey)) return 2;
              if (r.readString("SmtpPassword") != "secret") return 3;
              try {
                r.writeString("SmtpPassword", "x");
                return 4;
              } catch (const platform::RegistryError&) {
                // refused, as a write through a read-only key must be
              }
              if (r.deleteKey("System")) return 5;
              return 0;
            }),
            0);
  EXPECT_EQ(reg.readString("SmtpPassword"), "secret");
}

bool present(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// A program that has the hive open, in a forked child: it reads (or saves) on a thread of its
// own, then holds the connection until told to close, and says when the thread's connection
// is closed. Pipes carry the turns, so the parent decides the order of the closes.
struct HiveHolder {
  int go[2] = {-1, -1}, done[2] = {-1, -1};
  pid_t pid = -1;
  explicit HiveHolder(bool writes) {
    if (pipe(go) != 0 || pipe(done) != 0) throw std::runtime_error("pipe");
    pid = spawn([this, writes] {
      close(go[1]);
      close(done[0]);
      int rc = 0;
      std::thread t([&] {
        Registry r(Hive::LocalMachine);
        if (writes) {
          save(r, 7);
        } else if (load(r) != std::set<int>{7}) {
          rc = 1;
        }
        char c = 0;
        if (write(done[1], "r", 1) != 1 || read(go[0], &c, 1) != 1) rc = 2;
      });
      t.join();  // the thread's connection closes with it
      if (write(done[1], "c", 1) != 1) rc = 3;
      return rc;
    });
    close(go[0]);
    close(done[1]);
  }
  ~HiveHolder() {
    close(go[1]);
    close(done[0]);
  }
  bool wait(char what) {
    char c = 0;
    return read(done[0], &c, 1) == 1 && c == what;
  }
  void closeNow() { ASSERT_EQ(write(go[1], "g", 1), 1); }
};

// Two programs close the hive, in either order or at once (the service stopping while
// kelvane-sc still reads it): whichever is last takes the log and the shared-memory file
// away, so nothing stays beside a sound hive.
TEST(RegistryProcesses, NothingStaysBesideASoundHiveWhateverCloseComesLast) {
  kvtest::Stage stage;
  const std::string db = platform::machineHivePath();
  // The parent reads and writes on threads of their own, whose connections close with them:
  // only the children hold the hive open.
  std::thread([] {
    Registry reg(Hive::LocalMachine);
    save(reg, 7);
  }).join();
  const struct {
    const char* what;
    bool firstWrites, secondWrites;
    int order;  // 0: first then second; 1: second then first; 2: both at once
  } cases[] = {
      {"writer closes, then reader", true, false, 0},
      {"reader closes, then writer", true, false, 1},
      {"two writers one after the other", true, true, 0},
      {"writer and reader at once", true, false, 2},
      {"two writers at once", true, true, 2},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < (c.order == 2 ? 10 : 1); ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      HiveHolder first(c.firstWrites), second(c.secondWrites);
      ASSERT_TRUE(first.wait('r'));
      ASSERT_TRUE(second.wait('r'));
      // Both have it open now: the log and shared memory are there.
      EXPECT_TRUE(present(db + "-shm"));
      HiveHolder& a = c.order == 1 ? second : first;
      HiveHolder& b = c.order == 1 ? first : second;
      a.closeNow();
      if (c.order != 2) {
        ASSERT_TRUE(a.wait('c'));
      }
      b.closeNow();
      if (c.order == 2) {
        ASSERT_TRUE(a.wait('c'));
      }
      ASSERT_TRUE(b.wait('c'));
      EXPECT_EQ(waitExit(first.pid), 0);
      EXPECT_EQ(waitExit(second.pid), 0);
      EXPECT_FALSE(present(db + "-wal"));
      EXPECT_FALSE(present(db + "-shm"));
      std::set<int> read;
      std::thread([&] {
        Registry check(Hive::LocalMachine);
        read = load(check);
      }).join();
      EXPECT_EQ(read, std::set<int>{7});
    }
  }
}

TEST(RegistryProcesses, ANewHiveFolderIsPrivate) {
  kvtest::Stage stage;
  std::string root = stage.dir() + "/fresh/stage";
  setenv("KELVANE_ROOT", root.c_str(), 1);
  Registry reg(Hive::LocalMachine);
  ASSERT_TRUE(reg.openKey(kKey, true));
  struct stat dir {
  }, db{};
  ASSERT_EQ(stat(root.c_str(), &dir), 0);
  ASSERT_EQ(stat((root + "/machine.db").c_str(), &db), 0);
  bool shared = geteuid() == 0 && getgrnam("kelvane");
  EXPECT_EQ(dir.st_mode & 0777, shared ? 0770u : 0700u);
  EXPECT_EQ(db.st_mode & 0777, shared ? 0660u : 0600u);
  Registry user(Hive::CurrentUser);
  ASSERT_TRUE(user.openKey("Software\\KelvaneSync", true));
  ASSERT_EQ(stat((root + "/user.db").c_str(), &db), 0);
  EXPECT_EQ(db.st_mode & 0777, 0600u);
}

}  // namespace
