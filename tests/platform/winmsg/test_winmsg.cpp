// Window messages between programs and named mutexes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/core/paths.h"
#include "platform/winmsg/endpoint_name.h"
#include "platform/winmsg/winmsg.h"
#include "tests/harness/harness.h"

using namespace platform::winmsg;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class WinMsgTest : public ::testing::Test {
 protected:
  std::string eventsFile() const { return stage_.dir() + "/events"; }
  std::string events() const {
    std::ifstream f(eventsFile());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Starts kvtest-window with a window of the class and waits until it can be found.
  std::optional<Window> startWindow(kvtest::PeerProcess& p, const std::string& cls,
                                    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{kvtest::binaryDir() + "/bin/kvtest-window", cls, eventsFile()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!p.start(argv)) return std::nullopt;
    std::optional<Window> w;
    waitFor([&] {
      w = findWindow(cls);
      return w && w->pid == p.pid();
    });
    return w;
  }

  kvtest::Stage stage_;
};

struct Recorder {
  std::vector<Message> got;
  WindowEndpoint::Handler handler() {
    return [this](const Message& m) -> intptr_t {
      got.push_back(m);
      return 40 + static_cast<intptr_t>(m.msg);
    };
  }
};

}  // namespace

TEST_F(WinMsgTest, FindWindowAndEnumWindowsListLiveWindowsByClass) {
  kvtest::PeerProcess panel, tray;
  auto p = startWindow(panel, "TKelvanePanel");
  auto t = startWindow(tray, "TKelvaneTrayClock");
  ASSERT_TRUE(p && t);
  EXPECT_EQ(findWindow("tkelvanepanel")->pid, panel.pid());  // class names ignore case
  EXPECT_EQ(findWindow("TKelvaneTrayClock")->pid, tray.pid());
  EXPECT_FALSE(findWindow("TKelvanePane"));
  EXPECT_TRUE(isWindow(*p));

  std::vector<std::string> classes;
  enumWindows([&](const Window& w) {
    classes.push_back(w.className);
    return true;
  });
  EXPECT_EQ(classes.size(), 2u);
  int seen = 0;
  enumWindows([&](const Window&) { return ++seen < 1; });
  EXPECT_EQ(seen, 1);  // the callback stops the enumeration

  // A window whose process died is gone, and so is its endpoint.
  kill(panel.pid(), SIGKILL);
  panel.wait(5s);
  std::string endpoint = detail::windowsDir() + "/" + detail::endpointFileName(*p);
  EXPECT_FALSE(findWindow("TKelvanePanel"));
  EXPECT_FALSE(isWindow(*p));
  struct stat st {};
  EXPECT_NE(lstat(endpoint.c_str(), &st), 0);
  EXPECT_FALSE(sendMessage(*p, WM_CLOSE, 0, 0));
  EXPECT_EQ(lastError(), error::InvalidWindowHandle);
}

TEST_F(WinMsgTest, SendCopyDataReturnsAfterTheReceiverHandledIt) {
  kvtest::PeerProcess tray;
  auto w = startWindow(tray, "TKelvaneTrayClock", {"--handler-delay", "300"});
  ASSERT_TRUE(w);
  std::vector<uint8_t> record(504);
  intptr_t sum = 0;
  for (std::size_t i = 0; i < record.size(); ++i) {
    record[i] = static_cast<uint8_t>(i * 7);
    sum += record[i];
  }
  auto t0 = Clock::now();
  intptr_t result = -1;
  ASSERT_TRUE(sendCopyData(*w, 0, 0, record.data(), record.size(), &result)) << lastError();
  EXPECT_GE(Clock::now() - t0, 300ms);
  EXPECT_EQ(result, sum);
  EXPECT_EQ(events(), "copydata 0 504\n");  // handled before the send returned

  ASSERT_TRUE(sendMessage(*w, WM_WININICHANGE, 0, 0, &result));
  EXPECT_EQ(result, static_cast<intptr_t>(WM_WININICHANGE));
  EXPECT_EQ(events(), "copydata 0 504\nmsg 26 0 0 sent\n");
}

TEST_F(WinMsgTest, AHungReceiverCannotStallTheSender) {
  kvtest::PeerProcess hung, slow;
  auto h = startWindow(hung, "THung", {"--hang"});
  auto s = startWindow(slow, "TSlow", {"--handler-delay", "5000"});
  ASSERT_TRUE(h && s);
  for (const Window& w : {*h, *s}) {
    auto t0 = Clock::now();
    uint8_t data[504] = {};
    EXPECT_FALSE(sendCopyData(w, 0, 0, data, sizeof data, nullptr, 300ms)) << w.className;
    EXPECT_EQ(lastError(), error::Timeout);
    // A send that waited for the receiver would take its five seconds, or for ever.
    EXPECT_LT(Clock::now() - t0, 3000ms) << w.className;
  }
  // Posting to a hung window never blocks either: a post that waited would be held the
  // send's five seconds.
  auto t0 = Clock::now();
  EXPECT_TRUE(postMessage(*h, WM_CLOSE, 0, 0));
  EXPECT_LT(Clock::now() - t0, 2000ms);
}

TEST_F(WinMsgTest, PostMessageQueuesAndTheReceiverHandlesLaterInOrder) {
  Recorder rec;
  WindowEndpoint window("TKelvanePanel", rec.handler(), WindowEndpoint::Delivery::Manual);
  ASSERT_TRUE(window.isOpen()) << window.errorText();
  ASSERT_TRUE(postMessage(window.window(), WM_WININICHANGE, 0, 0));
  ASSERT_TRUE(postMessage(window.window(), WM_ACTIVATEPANEL, 0, 1));
  ASSERT_TRUE(postMessage(window.window(), WM_CLOSE, 5, -6));
  EXPECT_TRUE(rec.got.empty());
  int handled = 0;
  waitFor([&] {
    handled += window.pump(100ms);
    return handled >= 3;
  });
  ASSERT_EQ(rec.got.size(), 3u);
  EXPECT_EQ(rec.got[0].msg, WM_WININICHANGE);
  EXPECT_EQ(rec.got[1].msg, 1801u);
  EXPECT_EQ(rec.got[1].lParam, 1);
  EXPECT_EQ(rec.got[2].msg, WM_CLOSE);
  EXPECT_EQ(rec.got[2].wParam, 5u);
  EXPECT_EQ(rec.got[2].lParam, -6);
  for (const auto& m : rec.got) {
    EXPECT_TRUE(m.posted);
    EXPECT_EQ(m.senderPid, getpid());
  }
  // WM_COPYDATA cannot be posted: its data would be gone.
  EXPECT_FALSE(postMessage(window.window(), WM_COPYDATA, 0, 0));
  EXPECT_EQ(lastError(), error::InvalidParameter);
}

TEST_F(WinMsgTest, SendersThatNeverPauseDoNotHoldTheReceiverPastItsTime) {
  // Senders that post without end, each until the receiver has come back or for some
  // seconds: the receiver's wait returns at its time, with the senders still at it.
  Recorder rec;
  WindowEndpoint window("TKelvanePanel", rec.handler(), WindowEndpoint::Delivery::Manual);
  ASSERT_TRUE(window.isOpen()) << window.errorText();
  std::atomic<bool> back{false};
  std::atomic<int> sending{0}, posted{0};
  std::vector<std::thread> senders;
  constexpr int kSenders = 8;
  for (int i = 0; i < kSenders; ++i) {
    ++sending;
    senders.emplace_back([&] {
      const auto until = Clock::now() + 10s;
      while (!back && Clock::now() < until)
        if (postMessage(window.window(), WM_WININICHANGE, 0, 0)) ++posted;
      --sending;
    });
  }
  // Until the backlog is full: the senders are at it.
  EXPECT_TRUE(waitFor([&] { return posted.load() >= 16; }));
  const auto t0 = Clock::now();
  const int handled = window.pump(50ms);
  const auto waited = Clock::now() - t0;
  const bool stillSending = sending.load() == kSenders;
  back = true;
  for (auto& t : senders) t.join();
  EXPECT_GT(handled, 0);
  EXPECT_TRUE(stillSending) << "the wait ended only when the senders stopped";
  // A wait that ran until the senders paused would take seconds, or for ever.
  EXPECT_LT(waited, 1500ms);
}

TEST_F(WinMsgTest, WmQuitEndsTheReceiversEventLoop) {
  kvtest::PeerProcess panel;
  auto w = startWindow(panel, "TKelvanePanel");
  ASSERT_TRUE(w);
  ASSERT_TRUE(postMessage(*w, WM_QUIT, 7, 0));
  EXPECT_EQ(panel.wait(10s), 7);
}

TEST_F(WinMsgTest, SendingToOwnWindowFromItsThreadCallsTheHandlerAtOnce) {
  Recorder rec;
  WindowEndpoint window("TKelvanePanel", rec.handler(), WindowEndpoint::Delivery::Manual);
  ASSERT_TRUE(window.isOpen());
  intptr_t result = 0;
  auto t0 = Clock::now();
  ASSERT_TRUE(sendMessage(window.window(), WM_ACTIVATEPANEL, 0, 1, &result, 2s));
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ(result, 40 + 1801);
  ASSERT_EQ(rec.got.size(), 1u);
  EXPECT_FALSE(rec.got[0].posted);

  // From another thread it goes through the endpoint and waits for the pump.
  std::thread sender([&] {
    intptr_t r = 0;
    EXPECT_TRUE(sendMessage(window.window(), WM_CLOSE, 0, 0, &r, 5s));
    EXPECT_EQ(r, 40 + 0x10);
  });
  waitFor([&] { return window.pump(50ms) > 0; });
  sender.join();
  EXPECT_EQ(rec.got.size(), 2u);
}

// A receiver that takes the message and never answers: the send ends at its time, never
// before it, for every length of wait; a time of a millisecond is waited for too, not told
// as over at once. Between two sends the receiver takes what was left, so that each send
// waits for the answer, not for room in the receiver's queue.
TEST_F(WinMsgTest, ASendIsNeverGivenUpBeforeItsTime) {
  Recorder rec;
  WindowEndpoint window("TKelvanePanel", rec.handler(), WindowEndpoint::Delivery::Manual);
  ASSERT_TRUE(window.isOpen()) << window.errorText();
  for (int ms = 1; ms <= 20; ++ms) {
    for (int round = 0; round < 3; ++round) {
      bool sent = true;
      int error = 0;
      Clock::duration took{};
      std::thread sender([&] {
        const auto t0 = Clock::now();
        sent = sendMessage(window.window(), WM_ACTIVATEPANEL, 0, 0, nullptr,
                           std::chrono::milliseconds(ms));
        took = Clock::now() - t0;
        error = lastError();
      });
      sender.join();
      EXPECT_FALSE(sent);
      EXPECT_EQ(error, error::Timeout);
      EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(took).count(),
                int64_t{ms} * 1000)
          << ms << " ms";
      window.pump(0ms);
    }
  }
}

TEST_F(WinMsgTest, ASenderOfAnotherUserIsRefused) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody || geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  Recorder rec;
  WindowEndpoint window("TKelvanePanel", rec.handler(), WindowEndpoint::Delivery::Manual);
  ASSERT_TRUE(window.isOpen());
  // Only the stage's private folders would stop nobody before the receiver does.
  for (std::string d : {stage_.dir(), stage_.root(), stage_.root() + "/run"})
    chmod(d.c_str(), 0755);
  Window target = window.window();
  pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    if (findWindow("TKelvanePanel")) _exit(11);  // not listed for another user
    if (sendMessage(target, WM_CLOSE, 0, 0, nullptr, 3s)) _exit(12);
    if (lastError() != error::AccessDenied) _exit(13);
    uint8_t data[16] = {};
    if (sendCopyData(target, 0, 0, data, sizeof data, nullptr, 3s)) _exit(14);
    postMessage(target, WM_QUIT, 0, 0);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) window.pump(20ms);
  window.pump(100ms);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(rec.got.empty());
  EXPECT_FALSE(window.quitReceived());
}

// The windows' folder is every user's and sticky: an endpoint another user's program left
// behind (ended by SIGKILL) stays until the next boot, and nobody else may remove or replace
// it. A later process of the same id, whoever's, still opens its window, under a name of
// its own.
// Names at the ids a window of another user's program will take, in the folder every user
// may write in: what an ended process of the same id left (one id), or what another user made
// first, as files, links or FIFOs, at every id it will try in turn. The window opens all the
// same, and what another user made stays.
TEST_F(WinMsgTest, AnotherUsersLeftEndpointOfTheSameIdBlocksNoWindow) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody || geteuid() != 0) GTEST_SKIP() << "needs root and the user nobody";
  for (std::string d : {stage_.dir(), stage_.root(), stage_.root() + "/run"})
    chmod(d.c_str(), 0755);
  const std::string dir = detail::windowsDir();
  enum Kind { File, Link, Fifo };
  struct Row {
    const char* what;
    uint32_t ids;
    Kind kind;
  } rows[] = {
      {"an ended process's endpoint of the same id", 1, File},
      {"files at every id to come", 64, File},
      {"links at every id to come", 64, Link},
      {"FIFOs at every id to come", 64, Fifo},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    uint32_t nextId = 0;
    {
      WindowEndpoint probe("TKelvanePanel", nullptr, WindowEndpoint::Delivery::Manual);
      ASSERT_TRUE(probe.isOpen()) << probe.errorText();
      nextId = probe.window().id + 1;  // the next window's, in this process and a copy of it
    }
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(9);
      if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
      WindowEndpoint window("TKelvanePanel", nullptr, WindowEndpoint::Delivery::Manual);
      if (!window.isOpen()) {
        std::fprintf(stderr, "%s\n", window.errorText().c_str());
        _exit(11);
      }
      auto found = findWindow("TKelvanePanel");
      _exit(found && found->pid == getpid() ? 0 : 12);
    }
    close(go[0]);
    // Root's names at the child's ids: its endpoints, and those not yet put in place.
    std::vector<std::string> made;
    for (uint32_t id = nextId; id < nextId + row.ids; ++id) {
      const std::string name = detail::endpointFileName(Window{"TKelvanePanel", child, id});
      for (const std::string& path : {dir + "/" + name, dir + "/~" + name}) {
        if (row.kind == File) std::ofstream(path) << "";
        const int result = row.kind == Link   ? symlink("/dev/null", path.c_str())
                           : row.kind == Fifo ? mkfifo(path.c_str(), 0666)
                                              : 0;
        ASSERT_EQ(result, 0) << path;
        if (row.kind != Link) chmod(path.c_str(), 0666);
        made.push_back(path);
      }
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    for (const std::string& path : made) {
      EXPECT_EQ(lstat(path.c_str(), &st), 0) << "another user's, not ours to remove: " << path;
      unlink(path.c_str());
    }
  }
}

TEST_F(WinMsgTest, MalformedAndOversizedRequestsAreRefused) {
  Recorder rec;
  WindowEndpoint window("TKelvanePanel", rec.handler(), WindowEndpoint::Delivery::Manual);
  ASSERT_TRUE(window.isOpen());
  std::vector<uint8_t> big(kMaxCopyData + 1);
  EXPECT_FALSE(sendCopyData(window.window(), 0, 0, big.data(), big.size()));
  EXPECT_EQ(lastError(), error::InvalidParameter);

  auto header = [](uint32_t msg, uint32_t dataSize) {
    detail::RequestHeader h{};
    h.magic = detail::kRequestMagic;
    h.version = detail::kWireVersion;
    h.msg = msg;
    h.dataSize = dataSize;
    return h;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
  };
  std::vector<Case> cases;
  cases.push_back({"short", std::vector<uint8_t>(10, 0xAA)});
  auto withData = [&](detail::RequestHeader h, std::size_t n) {
    std::vector<uint8_t> p(sizeof h + n, 1);
    std::memcpy(p.data(), &h, sizeof h);
    return p;
  };
  cases.push_back({"size lies", withData(header(WM_COPYDATA, 100), 50)});
  cases.push_back({"data on a plain message", withData(header(WM_CLOSE, 8), 8)});
  cases.push_back(
      {"too big", withData(header(WM_COPYDATA, kMaxCopyData + 100), kMaxCopyData + 100)});
  auto badMagic = header(WM_CLOSE, 0);
  badMagic.magic = 0;
  cases.push_back({"bad magic", withData(badMagic, 0)});

  std::string dir = detail::windowsDir();
  for (const auto& c : cases) {
    platform::UnixSocketAddress sa;
    ASSERT_TRUE(sa.set(dir, detail::endpointFileName(window.window())));
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int sz = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa.addr), sa.len), 0);
    ASSERT_EQ(send(fd, c.packet.data(), c.packet.size(), 0), static_cast<ssize_t>(c.packet.size()))
        << c.what;
    window.pump(200ms);
    detail::MessageReply reply{};
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_EQ(recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply)) << c.what;
    EXPECT_EQ(reply.status, static_cast<uint32_t>(detail::ReplyStatus::Malformed)) << c.what;
    close(fd);
  }
  EXPECT_TRUE(rec.got.empty());

  // A sender that connects and says nothing holds up nobody.
  platform::UnixSocketAddress sa;
  ASSERT_TRUE(sa.set(dir, detail::endpointFileName(window.window())));
  int silent = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&sa.addr), sa.len), 0);
  window.pump(50ms);
  std::thread sender(
      [&] { EXPECT_TRUE(sendMessage(window.window(), WM_CLOSE, 0, 0, nullptr, 5s)); });
  waitFor([&] { return window.pump(50ms) > 0; });
  sender.join();
  EXPECT_EQ(rec.got.size(), 1u);
  close(silent);
}

TEST_F(WinMsgTest, ANamedMutexIsReleasedWhenItsProcessIsKilled) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    NamedMutex m("$$$KelvaneCfg");
    char c = m.isValid() && !m.alreadyExisted() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  {
    NamedMutex second("$$$KelvaneCfg");
    EXPECT_TRUE(second.isValid());
    EXPECT_TRUE(second.alreadyExisted());
  }
  NamedMutex other("$$$KelvaneWiz");
  EXPECT_FALSE(other.alreadyExisted());

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  NamedMutex after("$$$KelvaneCfg");
  ASSERT_TRUE(after.isValid());
  EXPECT_FALSE(after.alreadyExisted());
  // Within one process a second create finds it too, and a closed one is free again.
  NamedMutex again("$$$KelvaneCfg");
  EXPECT_TRUE(again.alreadyExisted());
  after.close();
  again.close();
  NamedMutex fresh("$$$KelvaneCfg");
  EXPECT_FALSE(fresh.alreadyExisted());
  close(ready[0]);
  close(ready[1]);
}

// Whatever another user made first at the name of a user's folder of named mutexes, in the
// mutex folder that every user may write: root takes the name back; any other user is told
// whose it is, its mode and what frees it; a file of the user's own there is no hindrance.
TEST_F(WinMsgTest, NoOtherUserKeepsAUsersNamedMutexFromBeingHad) {
  // Copies: the lookups share one buffer.
  passwd nobodyEntry{}, daemonEntry{};
  if (const passwd* p = getpwnam("nobody")) nobodyEntry = *p;
  if (const passwd* p = getpwnam("daemon")) daemonEntry = *p;
  const passwd* nobody = &nobodyEntry;
  const passwd* daemonUser = &daemonEntry;
  if (!nobody->pw_uid || !daemonUser->pw_uid || geteuid() != 0)
    GTEST_SKIP() << "needs root and the users nobody and daemon";
  for (std::string d : {stage_.dir(), stage_.root(), stage_.root() + "/run"})
    chmod(d.c_str(), 0755);
  const std::string base = platform::runtimeFolder("mutex");
  ASSERT_FALSE(base.empty());
  // Runs body as the user, in a process of its own; its exit status.
  const auto as = [](const passwd* user, const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
      if (user && (setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(100);
      _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
  };
  // What a squatter leaves at a name: a folder, a file, a link to a folder of its own.
  struct Left {
    const char* what;
    std::function<int(const std::string&)> make;
    const char* said;  // how the refusal names it
  };
  const Left kinds[] = {
      {"folder", [](const std::string& at) { return mkdir(at.c_str(), 0700); }, "a folder of "},
      {"file",
       [](const std::string& at) {
         const int fd = open(at.c_str(), O_CREAT | O_WRONLY, 0644);
         return fd < 0 ? 1 : close(fd);
       },
       "a file of "},
      {"link", [](const std::string& at) { return symlink("/tmp", at.c_str()); }, "a link of "},
  };
  for (const Left& left : kinds) {
    SCOPED_TRACE(left.what);
    const std::string rootsName = base + "/0";
    const std::string nobodysName = base + "/" + std::to_string(nobody->pw_uid);
    ASSERT_EQ(as(nobody, [&] { return left.make(rootsName); }), 0);
    ASSERT_EQ(as(daemonUser, [&] { return left.make(nobodysName); }), 0);
    {
      NamedMutex m("$$$KelvaneCfg");
      EXPECT_TRUE(m.isValid()) << m.errorText();
      EXPECT_FALSE(m.alreadyExisted());
    }
    // Where the user may write what it was told.
    const std::string said = stage_.dir() + "/said";
    std::ofstream(said) << "";
    chmod(said.c_str(), 0666);
    EXPECT_EQ(as(nobody,
                 [&] {
                   NamedMutex m("$$$KelvaneCfg");
                   std::ofstream(said) << m.errorText();
                   return m.isValid() ? 1 : 0;
                 }),
              0);
    std::ifstream in(said);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(nobodysName + " is " + left.said + "daemon's"), std::string::npos) << text;
    if (std::string(left.what) != "link") {
      EXPECT_NE(text.find("mode "), std::string::npos) << text;
    }
    EXPECT_NE(text.find("rm -r " + nobodysName), std::string::npos) << text;
    // Removed, the user's own file at the name is no hindrance either.
    std::error_code ec;
    std::filesystem::remove_all(nobodysName, ec);
    ASSERT_EQ(as(nobody, [&] { return left.make(nobodysName); }), 0);
    EXPECT_EQ(as(nobody, [&] { return NamedMutex("$$$KelvaneCfg").isValid() ? 0 : 1; }), 0);
    std::filesystem::remove_all(nobodysName, ec);
    std::filesystem::remove_all(rootsName, ec);
  }
}

TEST_F(WinMsgTest, AProgramEndedBySignalLeavesNoWindowBehind) {
  // A program ended by a signal runs no destructor: its endpoint stayed in the runtime folder
  // until some later look-up found its process gone. It goes with the program now, which
  // still ends by that signal.
  const std::string dir = platform::winmsg::detail::windowsDir();
  const auto endpointsOf = [&](pid_t pid) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
      const std::string prefix = std::to_string(pid) + ".";
      while (dirent* e = readdir(d))
        if (std::string(e->d_name).rfind(prefix, 0) == 0) ++n;
      closedir(d);
    }
    return n;
  };
  // Every signal whose default action ends a program, those a user sends among them
  // (SIGQUIT from a terminal, SIGUSR1 by mistake); SIGPIPE is left out, which a test runner
  // may pass on ignored.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN + 2}) {
    kvtest::PeerProcess p;
    auto w = startWindow(p, "TSignalled");
    ASSERT_TRUE(w) << strsignal(sig);
    ASSERT_EQ(endpointsOf(p.pid()), 1) << strsignal(sig);
    const pid_t pid = p.pid();
    kill(pid, sig);
    EXPECT_EQ(p.wait(10s), 128 + sig) << strsignal(sig);
    EXPECT_EQ(endpointsOf(pid), 0) << strsignal(sig);
  }
}
