#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "tests/harness/harness.h"

using namespace platform;

namespace {

constexpr int64_t kHour = 3'600'000;

int64_t machineMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Runs body in a child process and returns its exit status (-1 when it did not exit).
int inChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stage with the process's clock choice made afresh, so this test sees its own file.
struct ClockStage {
  kvtest::Stage stage;
  ClockStage() { resetSystemClock(); }
  ~ClockStage() { resetSystemClock(); }
};

}  // namespace

TEST(SimulatedClock, AStageAlwaysGetsTheSimulatedClock) {
  ClockStage s;
  EXPECT_TRUE(systemClock().simulated());
  // No offset file yet: the simulated clock reads the machine's.
  EXPECT_NEAR(static_cast<double>(nowUtcMs()), static_cast<double>(machineMs()), 1000.0);
}

TEST(SimulatedClock, ReadsTheOffsetAnotherWriterLeftAtOnce) {
  ClockStage s;
  for (int64_t offset :
       {int64_t{5 * kHour}, int64_t{-400 * 24 * kHour}, int64_t{0}, int64_t{1234}}) {
    s.stage.setClockOffsetMs(offset);
    EXPECT_NEAR(static_cast<double>(nowUtcMs() - machineMs()), static_cast<double>(offset), 1000.0);
  }
}

TEST(SimulatedClock, SetRewritesTheOffsetAndJournalsOldAndNew) {
  ClockStage s;
  const int64_t target1 = machineMs() + 2 * kHour;
  ASSERT_EQ(setSystemTimeUtc(target1), 0);
  EXPECT_NEAR(static_cast<double>(s.stage.clockOffsetMs()), 2.0 * kHour, 1000.0);
  const int64_t target2 = machineMs() - 30 * 24 * kHour;  // a clock set back a month
  ASSERT_EQ(setSystemTimeUtc(target2), 0);
  EXPECT_NEAR(static_cast<double>(nowUtcMs()), static_cast<double>(target2), 1000.0);

  auto journal = readClockJournal(s.stage.clockFile());
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].oldOffsetMs, 0);
  EXPECT_EQ(journal[0].machineMs + journal[0].newOffsetMs, target1);
  EXPECT_EQ(journal[1].oldOffsetMs, journal[0].newOffsetMs);
  EXPECT_EQ(journal[1].machineMs + journal[1].newOffsetMs, target2);
  EXPECT_EQ(journal[1].newOffsetMs, s.stage.clockOffsetMs());
  EXPECT_NEAR(static_cast<double>(journal[1].machineMs), static_cast<double>(machineMs()), 1000.0);
}

// A set means the time given at the moment of the call, however long another setter holds
// the journal: the clock is not left behind by the wait.
TEST(SimulatedClock, ASetIsTheTimeOfItsCallThoughTheJournalIsBusy) {
  ClockStage s;
  const int held = open((s.stage.clockFile() + ".journal").c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    flock(held, LOCK_UN);
  });
  const int64_t called = machineMs();
  const int64_t target = called + 2 * kHour;
  const int rc = setSystemTimeUtc(target);
  const int64_t returned = machineMs();
  release.join();
  close(held);
  ASSERT_EQ(rc, 0);
  ASSERT_GE(returned - called, 900);  // it did wait for the journal
  // The offset is the target less the machine's time at the call, not at the end of the wait
  // (a busy machine may add to the few steps between the two).
  EXPECT_LE(s.stage.clockOffsetMs(), target - called);
  EXPECT_GE(s.stage.clockOffsetMs(), target - called - 300);
}

TEST(SimulatedClock, OneProcessSetsAndTheOtherReads) {
  ClockStage s;
  const int64_t before = nowUtcMs();  // this process has read the clock already
  const int64_t target = machineMs() + 7 * kHour;
  ASSERT_EQ(inChild([&] {
              resetSystemClock();
              return setSystemTimeUtc(target) == 0 && systemClock().simulated() ? 0 : 1;
            }),
            0);
  EXPECT_NEAR(static_cast<double>(nowUtcMs() - before), 7.0 * kHour, 1000.0);

  // And the other way round: this process sets, a fresh one reads.
  const int64_t back = machineMs() - 3 * kHour;
  ASSERT_EQ(setSystemTimeUtc(back), 0);
  EXPECT_EQ(inChild([&] {
              resetSystemClock();
              return std::llabs(nowUtcMs() - back) < 1000 ? 0 : 1;
            }),
            0);
}

TEST(SimulatedClock, ConcurrentSettersKeepTheJournalChained) {
  ClockStage s;
  constexpr int kSets = 40;
  auto setter = [](int64_t step) {
    return [step] {
      resetSystemClock();
      for (int i = 1; i <= kSets; ++i)
        if (setSystemTimeUtc(nowUtcMs() + step) != 0) return 1;
      return 0;
    };
  };
  pid_t a = fork();
  if (a == 0) _exit(setter(1000)());
  pid_t b = fork();
  if (b == 0) _exit(setter(-7)());
  int sa = 0, sb = 0;
  waitpid(a, &sa, 0);
  waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);

  auto journal = readClockJournal(s.stage.clockFile());
  ASSERT_EQ(journal.size(), 2u * kSets);
  EXPECT_EQ(journal.front().oldOffsetMs, 0);
  // Each set replaced exactly the offset the one before it wrote: none was lost.
  for (size_t i = 1; i < journal.size(); ++i)
    ASSERT_EQ(journal[i].oldOffsetMs, journal[i - 1].newOffsetMs) << "line " << i;
  EXPECT_EQ(journal.back().newOffsetMs, s.stage.clockOffsetMs());
}

// A relative move adds to the offset in force, whoever wrote it and however long the move
// takes; concurrent movers lose none of each other's moves.
TEST(SimulatedClock, AdjustMovesByExactlyTheDeltaAndJournalsIt) {
  ClockStage s;
  s.stage.setClockOffsetMs(-750);
  ASSERT_EQ(adjustSystemTime(25), 0);
  EXPECT_EQ(s.stage.clockOffsetMs(), -725);
  ASSERT_EQ(adjustSystemTime(-1000), 0);
  EXPECT_EQ(s.stage.clockOffsetMs(), -1725);
  auto journal = readClockJournal(s.stage.clockFile());
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].oldOffsetMs, -750);
  EXPECT_EQ(journal[0].newOffsetMs, -725);
  EXPECT_EQ(journal[1].oldOffsetMs, -725);
  EXPECT_EQ(journal[1].newOffsetMs, -1725);

  constexpr int kMoves = 40;
  auto mover = [](int64_t step) {
    return [step] {
      resetSystemClock();
      for (int i = 0; i < kMoves; ++i)
        if (adjustSystemTime(step) != 0) return 1;
      return 0;
    };
  };
  pid_t a = fork();
  if (a == 0) _exit(mover(3)());
  pid_t b = fork();
  if (b == 0) _exit(mover(-5)());
  int sa = 0, sb = 0;
  waitpid(a, &sa, 0);
  waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  EXPECT_EQ(s.stage.clockOffsetMs(), -1725 + kMoves * (3 - 5));
  EXPECT_EQ(makeSimulatedClock("")->adjustMs(1), ENOENT);
}

// The offset is kept between reads; every change of the file still counts at the very next
// read: many quick replacements with values of the same length (a new file may get the old
// one's inode and time stamp), writes in place, a forked child that shares the watch's
// descriptor, and the file's folder replaced under the clock.
TEST(SimulatedClock, EveryChangeOfTheFileCountsAtTheNextRead) {
  ClockStage s;
  for (int i = 0; i < 300; ++i) {
    const int64_t offset = (i % 2 ? 1 : -1) * (kHour + i % 10);
    s.stage.setClockOffsetMs(offset);
    ASSERT_NEAR(static_cast<double>(nowUtcMs() - machineMs()), static_cast<double>(offset), 500.0)
        << "set " << i;
  }
  std::ofstream(s.stage.clockFile(), std::ios::trunc) << 2 * kHour << "\n";
  EXPECT_NEAR(static_cast<double>(nowUtcMs() - machineMs()), 2.0 * kHour, 500.0);

  // A child made by fork reads and sets with the same clock object; each side sees the other.
  ASSERT_EQ(inChild([&] {
              if (std::llabs(nowUtcMs() - machineMs() - 2 * kHour) > 500) return 1;
              if (setSystemTimeUtc(machineMs() + 5 * kHour) != 0) return 2;
              return std::llabs(nowUtcMs() - machineMs() - 5 * kHour) < 500 ? 0 : 3;
            }),
            0);
  EXPECT_NEAR(static_cast<double>(nowUtcMs() - machineMs()), 5.0 * kHour, 500.0);
  s.stage.setClockOffsetMs(-kHour);
  EXPECT_EQ(inChild([&] { return std::llabs(nowUtcMs() - machineMs() + kHour) < 500 ? 0 : 1; }), 0);
  EXPECT_NEAR(static_cast<double>(nowUtcMs() - machineMs()), -1.0 * kHour, 500.0);
}

TEST(SimulatedClock, AFolderReplacedUnderTheClockIsFollowed) {
  ClockStage s;
  const std::string dir = s.stage.dir() + "/clocks";
  std::filesystem::create_directories(dir);
  auto clock = makeSimulatedClock(dir + "/clock");
  std::ofstream(dir + "/clock") << kHour << "\n";
  EXPECT_NEAR(static_cast<double>(clock->nowUtcMs() - machineMs()), 1.0 * kHour, 500.0);
  std::filesystem::rename(dir, dir + ".old");
  EXPECT_NEAR(static_cast<double>(clock->nowUtcMs() - machineMs()), 0.0, 500.0);  // no file
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/clock") << 3 * kHour << "\n";
  EXPECT_NEAR(static_cast<double>(clock->nowUtcMs() - machineMs()), 3.0 * kHour, 500.0);
  std::ofstream(dir + "/clock", std::ios::trunc) << 4 * kHour << "\n";
  EXPECT_NEAR(static_cast<double>(clock->nowUtcMs() - machineMs()), 4.0 * kHour, 500.0);
}

TEST(SimulatedClock, AnUnreadableOffsetCountsAsNone) {
  ClockStage s;
  for (const char* text : {"", "soon\n", "12abc\n", "99999999999999999999999\n", "5 6 7\n",
                           "5 99999999999999999999999\n"}) {
    std::ofstream(s.stage.clockFile(), std::ios::trunc) << text;
    EXPECT_NEAR(static_cast<double>(nowUtcMs()), static_cast<double>(machineMs()), 1000.0) << text;
  }
}

// Time a test lets pass on the stage moves the system time and the monotonic clock that goes
// with it alike, in one write; sets and moves of the clock keep it, and the machine's own
// monotonic clock (waits, time-outs) never sees it. The real clock's is the machine's.
TEST(SimulatedClock, TimePassedMovesBothClocksAndSetsKeepIt) {
  ClockStage s;
  auto near = [](int64_t a, int64_t b) { return std::llabs(a - b) < 500; };
  EXPECT_TRUE(near(clockMonotonicMs(), monotonicMs()));
  s.stage.setClockOffsetMs(kHour);
  s.stage.passTimeMs(24 * kHour);
  EXPECT_EQ(s.stage.clockOffsetMs(), 25 * kHour);
  EXPECT_TRUE(near(nowUtcMs() - machineMs(), 25 * kHour));
  EXPECT_TRUE(near(clockMonotonicMs() - monotonicMs(), 24 * kHour));
  // A set back by a day: the system time goes back, the monotonic clock does not.
  ASSERT_EQ(setSystemTimeUtc(nowUtcMs() - 24 * kHour), 0);
  EXPECT_TRUE(near(nowUtcMs() - machineMs(), kHour));
  EXPECT_TRUE(near(clockMonotonicMs() - monotonicMs(), 24 * kHour));
  ASSERT_EQ(adjustSystemTime(25), 0);
  s.stage.setClockOffsetMs(-kHour);
  EXPECT_TRUE(near(clockMonotonicMs() - monotonicMs(), 24 * kHour));
  s.stage.passTimeMs(kHour);
  EXPECT_EQ(s.stage.clockOffsetMs(), 0);
  EXPECT_TRUE(near(clockMonotonicMs() - monotonicMs(), 25 * kHour));
  // Another process of the stage reads the same.
  EXPECT_EQ(inChild([&] {
              resetSystemClock();
              return std::llabs(clockMonotonicMs() - monotonicMs() - 25 * kHour) < 500 ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(near(makeRealClock()->monotonicMs(), monotonicMs()));
}

TEST(SimulatedClock, ASetThatCannotWriteReportsTheSystemError) {
  ClockStage s;
  auto clock = makeSimulatedClock(s.stage.dir() + "/missing-folder/clock");
  EXPECT_EQ(clock->setUtcMs(machineMs()), ENOENT);
  EXPECT_EQ(makeSimulatedClock("")->setUtcMs(machineMs()), ENOENT);
}

TEST(RealClock, ReadsTheMachineClock) {
  auto clock = makeRealClock();
  EXPECT_FALSE(clock->simulated());
  // Read between two readings of the machine's clock, however long a busy machine holds this
  // thread between them (rounded to the millisecond, where these are cut).
  const int64_t before = machineMs();
  const int64_t read = clock->nowUtcMs();
  const int64_t after = machineMs();
  EXPECT_GE(read, before);
  EXPECT_LE(read, after + 1);
}

namespace {
// CAP_SYS_TIME in the effective set of this process.
bool mayStepTheClock() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (caps >> 25) & 1;
    }
  }
  return true;  // unknown: assume the worst
}
}  // namespace

TEST(RealClock, ASetWithoutTheRightGivesEPERM) {
  // Only ever in a child that has verifiably lost the right: the machine clock must not move.
  int rc = inChild([] {
    if (geteuid() == 0) {
      passwd* nobody = getpwnam("nobody");
      uid_t uid = nobody ? nobody->pw_uid : 65534;
      gid_t gid = nobody ? nobody->pw_gid : 65534;
      if (setgid(gid) != 0 || setuid(uid) != 0) return 77;
    }
    if (mayStepTheClock()) return 77;
    return makeRealClock()->setUtcMs(machineMs()) == EPERM ? 0 : 1;
  });
  if (rc == 77) GTEST_SKIP() << "could not drop the right to set the clock";
  EXPECT_EQ(rc, 0);
}
