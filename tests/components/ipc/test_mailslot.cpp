// Mailslots between processes: messages with their sender's names, what a server refuses
// (other users, oversized datagrams), slot names that cannot escape their folder, and the
// component's own life (names, open, close).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>
#include <filesystem>
#include <functional>

#include "components/ipc/AMailSlot.h"
#include "platform/core/paths.h"
#include "tests/harness/harness.h"

namespace {

// Runs body in a child process and returns its exit status.
int InChild(const std::function<int()>& body) {
  // The child leaves with _exit, so the parent's static destructors and atexit handlers never run
  // in it.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally, for example one killed by a signal, reports 100, outside
  // the codes its bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// One delivery as OnMessage passes it: the text, then the sender's computer and user names.
struct Received {
  std::string text, computer, user;
};

// Messages reach OnMessage through the Qt event loop, so waiting tests must run events. This runs
// them in 10 ms slices until done() holds or ms have passed.
void Pump(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The child opens the slot while still root and only then drops to uid, so the write comes from
// another user over a slot that opened. Exit code 1 means the open failed, 2 the user switch
// failed, 3 the write failed.
int SendAs(uid_t uid, const std::string& slot, const std::string& text) {
  return InChild([&] {
    TAMailSlot client;
    client.SlotName = slot;
    if (!client.Open()) return 1;
    if (uid != 0 && setresuid(uid, uid, uid) != 0) return 2;
    return client.Write(text) ? 0 : 3;
  });
}

}  // namespace

TEST(MailSlot, NewComponent) {
  TAMailSlot s;
  EXPECT_EQ(s.Mode, msmClient);
  EXPECT_EQ(s.SlotName, "");
  EXPECT_EQ(s.TargetName, ".");
  EXPECT_EQ(s.Handle(), 0);
  // The name must be "root" only when running as root; otherwise only the non-empty check below
  // applies.
  EXPECT_EQ(s.UserName(), getuid() == 0 ? "root" : s.UserName());
  EXPECT_FALSE(s.UserName().empty());
  bool closed = false;
  {
    // A component that never opened fires no OnClose when it is destroyed.
    TAMailSlot never;
    never.OnClose = [&](TAMailSlot*) { closed = true; };
  }
  EXPECT_FALSE(closed);
}

TEST(MailSlot, ComputerNameOfFifteenCharactersAtMost) {
  // A private UTS namespace lets sethostname change the name without touching the machine's.
  if (unshare(CLONE_NEWUTS) != 0) GTEST_SKIP() << "no private host name";
  const char* fifteen = "abcdefghijklmno";
  ASSERT_EQ(sethostname(fifteen, strlen(fifteen)), 0);
  EXPECT_EQ(TAMailSlot().ComputerName(), fifteen);
  const char* sixteen = "abcdefghijklmnop.example.test";
  ASSERT_EQ(sethostname(sixteen, strlen(sixteen)), 0);
  // A first label longer than fifteen characters gives an empty computer name, not a cut one.
  EXPECT_EQ(TAMailSlot().ComputerName(), "");
  // All sixteen characters are passed, and only the label before the first dot is kept.
  ASSERT_EQ(sethostname("box.example.test", 16), 0);
  EXPECT_EQ(TAMailSlot().ComputerName(), "box");
}

TEST(MailSlot, MessagesFromAnotherProcess) {
  kvtest::Stage stage;
  TAMailSlot server;
  server.Mode = msmServer;
  server.SlotName = "Kelvane\\Results";
  std::vector<Received> got;
  int opened = 0;
  server.OnOpen = [&](TAMailSlot*) { ++opened; };
  server.OnMessage = [&](TAMailSlot*, const std::string& t, const std::string& c,
                         const std::string& u) {
    got.push_back({t, c, u});
  };
  ASSERT_TRUE(server.Open()) << server.LastErrorText();
  EXPECT_EQ(opened, 1);
  EXPECT_GT(server.Handle(), 0);

  // The slot name is case-insensitive; ";" in the text stays.
  EXPECT_EQ(SendAs(0, "KELVANE\\results", "first; with; separators"), 0);
  EXPECT_EQ(SendAs(0, "Kelvane\\Results", ""), 0);
  Pump([&] { return got.size() >= 2; });
  ASSERT_EQ(got.size(), 2u);
  // The sender is a fork of this process running as root, so its names match a fresh component's
  // here.
  TAMailSlot me;
  EXPECT_EQ(got[0].text, "first; with; separators");
  EXPECT_EQ(got[0].computer, me.ComputerName());
  EXPECT_EQ(got[0].user, me.UserName());
  // An empty text is still delivered, as an empty message.
  EXPECT_EQ(got[1].text, "");
}

// A stage below a deep folder puts the slot folder past what a socket address holds; its
// slots are reached there all the same.
TEST(MailSlot, ASlotInADeepFolderIsReached) {
  kvtest::Stage stage;
  // The root is lengthened until the slot folder below it no longer fits in sun_path.
  std::string root = stage.dir();
  while (root.size() < sizeof(sockaddr_un{}.sun_path)) root += "/folder-of-some-length";
  std::filesystem::create_directories(root);
  setenv("KELVANE_ROOT", root.c_str(), 1);  // the stage puts the old one back
  TAMailSlot server;
  server.Mode = msmServer;
  server.SlotName = "Deep";
  std::vector<std::string> got;
  server.OnMessage = [&](TAMailSlot*, const std::string& t, const std::string&,
                         const std::string&) { got.push_back(t); };
  ASSERT_TRUE(server.Open()) << server.LastErrorText();
  // The lowercase name still reaches the slot opened as "Deep".
  EXPECT_EQ(SendAs(0, "deep", "from below"), 0);
  Pump([&] { return !got.empty(); });
  EXPECT_EQ(got, std::vector<std::string>{"from below"});
}

TEST(MailSlot, ServerRefusesOtherUsersAndOversizedMessages) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  kvtest::Stage stage;
  TAMailSlot server;
  server.Mode = msmServer;
  server.SlotName = "guarded";
  std::vector<std::string> got;
  server.OnMessage = [&](TAMailSlot*, const std::string& t, const std::string&,
                         const std::string&) { got.push_back(t); };
  ASSERT_TRUE(server.Open());

  EXPECT_EQ(SendAs(65534, "guarded", "from nobody"), 0);  // sent, but not taken
  const std::string path = TAMailSlot::SlotPath("guarded");
  // This child bypasses the component. It sends one datagram that is too large and one without the
  // ";" separators, and the server must drop both. SO_SNDBUF is raised so the kernel accepts the
  // large datagram; the check only proves the send itself succeeded.
  EXPECT_EQ(InChild([&] {
              int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
              int big = 1 << 20;
              setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
              sockaddr_un a{};
              a.sun_family = AF_UNIX;
              std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
              std::string huge = "c;u;" + std::string(kMaxMailSlotMessage, 'x');
              ssize_t n = sendto(fd, huge.data(), huge.size(), 0, reinterpret_cast<sockaddr*>(&a),
                                 sizeof a);
              std::string bare = "no separators";
              sendto(fd, bare.data(), bare.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
              return n == static_cast<ssize_t>(huge.size()) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(SendAs(0, "guarded", "from root"), 0);
  Pump([&] { return !got.empty(); });
  // An extra 100 ms of events gives any wrongly accepted message time to arrive before the list is
  // checked.
  Pump([] { return false; }, 100);
  EXPECT_EQ(got, (std::vector<std::string>{"from root"}));

  // The client refuses a message its slot cannot take.
  TAMailSlot client;
  client.SlotName = "guarded";
  ASSERT_TRUE(client.Open());
  // A text of exactly kMaxMailSlotMessage characters is already too big for the client, which
  // fails with EMSGSIZE.
  EXPECT_FALSE(client.Write(std::string(kMaxMailSlotMessage, 'y')));
  EXPECT_EQ(client.LastError(), EMSGSIZE);
}

// Each failed open must report the same code through LastError and OnError, give some error text,
// and leave no handle. Other targets, named or "*", fail with EHOSTUNREACH.
TEST(MailSlot, OpenFailures) {
  kvtest::Stage stage;
  struct Case {
    const char* what;
    TAMailSlotMode mode;
    std::string slot, target;
    int error;
  } cases[] = {
      {"no name", msmClient, "", ".", EINVAL},
      {"no such slot", msmClient, "absent", ".", ENOENT},
      {"another computer", msmClient, "absent", "otherbox", EHOSTUNREACH},
      {"every computer of the domain", msmClient, "absent", "*", EHOSTUNREACH},
      {"name too long", msmServer, std::string(200, 'n'), ".", ENAMETOOLONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAMailSlot s;
    s.Mode = c.mode;
    s.SlotName = c.slot;
    s.TargetName = c.target;
    int reported = 0;
    s.OnError = [&](TAMailSlot*, int code, const std::string&) { reported = code; };
    EXPECT_FALSE(s.Open());
    EXPECT_EQ(s.LastError(), c.error);
    EXPECT_EQ(reported, c.error);
    EXPECT_FALSE(s.LastErrorText().empty());
    EXPECT_EQ(s.Handle(), 0);
  }

  TAMailSlot first, second;
  first.Mode = second.Mode = msmServer;
  first.SlotName = second.SlotName = "taken";
  ASSERT_TRUE(first.Open());
  // A second server cannot take a name while its first owner is live.
  EXPECT_FALSE(second.Open());
  EXPECT_EQ(second.LastError(), EEXIST);
  TAMailSlot local;
  local.SlotName = "TAKEN";
  // A client naming its own computer, or "localhost" when that name is empty, reaches the local
  // slot, and the case of the name does not matter.
  local.TargetName = local.ComputerName().empty() ? "localhost" : local.ComputerName();
  EXPECT_TRUE(local.Open()) << local.LastErrorText();
}

// Every name, however it is written, must map to one entry directly inside the slot folder, never
// "." or "..".
TEST(MailSlot, NamesStayInTheSlotFolder) {
  kvtest::Stage stage;
  const std::string folder = platform::runtimeDir() + "/mailslot/";
  for (const char* name : {"..", "../../etc/passwd", "a/b", "x\\..\\y", ".", "Ünï"}) {
    SCOPED_TRACE(name);
    std::string path = TAMailSlot::SlotPath(name);
    ASSERT_EQ(path.compare(0, folder.size(), folder), 0);
    EXPECT_EQ(path.find('/', folder.size()), std::string::npos);
    EXPECT_NE(path.substr(folder.size()), "..");
    EXPECT_NE(path.substr(folder.size()), ".");
  }
  EXPECT_EQ(TAMailSlot::SlotPath("Slot"), TAMailSlot::SlotPath("sLOT"));
  // Case is folded, but "/" and "\" do not map to the same slot.
  EXPECT_NE(TAMailSlot::SlotPath("a/b"), TAMailSlot::SlotPath("a\\b"));
}

TEST(MailSlot, ADeadServersSlotCanBeTakenAgain) {
  kvtest::Stage stage;
  // The first owner dies without closing: its socket file stays behind.
  EXPECT_EQ(InChild([] {
              // The component is leaked and the child leaves by _exit, so no destructor or Close
              // removes its socket file.
              auto* s = new TAMailSlot;
              s->Mode = msmServer;
              s->SlotName = "phoenix";
              return s->Open() ? 0 : 1;
            }),
            0);
  TAMailSlot again;
  again.Mode = msmServer;
  again.SlotName = "phoenix";
  std::vector<std::string> got;
  again.OnMessage = [&](TAMailSlot*, const std::string& t, const std::string&, const std::string&) {
    got.push_back(t);
  };
  // A new server takes the name despite the stale file left behind.
  ASSERT_TRUE(again.Open()) << again.LastErrorText();
  EXPECT_EQ(SendAs(0, "phoenix", "alive"), 0);
  Pump([&] { return !got.empty(); });
  EXPECT_EQ(got, (std::vector<std::string>{"alive"}));
}

TEST(MailSlot, CloseEndsTheReaderAndDropsWhatWaits) {
  kvtest::Stage stage;
  TAMailSlot server;
  server.Mode = msmServer;
  server.SlotName = "closing";
  int closes = 0, messages = 0;
  server.OnClose = [&](TAMailSlot*) { ++closes; };
  server.OnMessage = [&](TAMailSlot*, const std::string&, const std::string&, const std::string&) {
    ++messages;
  };
  ASSERT_TRUE(server.Open());
  EXPECT_EQ(SendAs(0, "closing", "late"), 0);
  // Received by the reader, but the component closes before its loop delivers it.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 200) usleep(10000);
  EXPECT_TRUE(server.Close());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(server.Handle(), 0);
  // A second Close still returns true and does not fire OnClose again.
  EXPECT_TRUE(server.Close());
  EXPECT_EQ(closes, 1);
  // Running events after the close delivers nothing of what had waited.
  Pump([] { return false; }, 100);
  EXPECT_EQ(messages, 0);
  TAMailSlot client;
  client.SlotName = "closing";
  EXPECT_FALSE(client.Open());  // the slot is gone with its server
}

int main(int argc, char** argv) {
  // Pump's processEvents needs a QCoreApplication alive for the whole run.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
