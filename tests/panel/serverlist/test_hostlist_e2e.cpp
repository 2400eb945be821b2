// Server tests against real time servers in a private network: chronyd (SNTP) and xinetd's
// internal Time and Daytime services answer, unknown and refusing hosts fail with their texts,
// failed hosts are removed and the list written back; against a slow Time server of the test,
// never more than ten tests run at once, Stop lets the running ones report, and a run that
// replaces another never shows the other's results.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "platform/files/inifile.h"
#include "tests/harness/harness.h"
#include "tests/harness/zone_database.h"
#include "tests/panel/serverlist/hostlist_fixture.h"

using namespace std::chrono_literals;
using hostfix::HostForm;
using hostfix::ReadFile;
using hostfix::WriteFile;

namespace {

#define REQUIRE_PROGRAM(name) \
  if (kvtest::findProgram(name).empty()) GTEST_SKIP() << name " is not installed"

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool RunEnded(const TKVPanelHostForm& f) {
  return !f.Timer->isActive() && f.FRunningTests <= 0;
}

QTreeWidgetItem* TestRow(const TKVPanelHostForm& f, const QString& host, const QString& protocol) {
  for (int i = 0; i < f.TestList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* r = f.TestList->topLevelItem(i);
    if (r->text(0) == host && r->text(1) == protocol) return r;
  }
  return nullptr;
}

void SaveArtifact(QWidget* w, const char* name) {
  const QString dir = QStringLiteral(KV_ARTIFACTS_DIR);
  std::filesystem::create_directories(dir.toStdString());
  w->grab().save(dir + u'/' + QLatin1String(name));
}

// chronyd serving its own clock on port 123, never steering it.
bool StartChronyd(kvtest::PeerProcess& peer, const std::string& dir) {
  WriteFile(dir + "/chrony.conf",
            "local stratum 5\nallow 127.0.0.1\nport 123\ncmdport 0\n"
            "bindcmdaddress /\npidfile " +
                dir + "/chronyd.pid\ndriftfile " + dir + "/drift\n");
  return peer.start({"chronyd", "-x", "-d", "-u", "root", "-f", dir + "/chrony.conf"},
                    dir + "/chronyd.log");
}

// xinetd's internal Time and Daytime services over TCP and UDP on 127.0.0.1 only.
bool StartXinetd(kvtest::PeerProcess& peer, const std::string& dir) {
  std::string conf = "defaults\n{\n}\n";
  for (const std::string service : {"time", "daytime"})
    for (const std::string kind : {"stream", "dgram"})
      conf += "service " + service + "\n{\n  type = INTERNAL\n  id = " + service + "-" + kind +
              "\n  socket_type = " + kind + "\n  protocol = " + (kind == "stream" ? "tcp" : "udp") +
              "\n  user = root\n  wait = " + (kind == "stream" ? "no" : "yes") +
              "\n  bind = 127.0.0.1\n}\n";
  WriteFile(dir + "/xinetd.conf", conf);
  return peer.start(
      {"xinetd", "-dontfork", "-f", dir + "/xinetd.conf", "-pidfile", dir + "/xinetd.pid"},
      dir + "/xinetd.log");
}

// A Time server (RFC 868, TCP port 37) that answers every connection on a thread of its own
// after a delay that grows with the last byte of the address it was reached at, and counts
// how many connections it holds at once.
class SlowTimeServer {
 public:
  explicit SlowTimeServer(int baseDelayMs, int stepMs) : base_(baseDelayMs), step_(stepMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(37);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0;
    if (ok_) acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~SlowTimeServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (std::thread& t : handlers_) t.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::atomic<int> connections{0};
  std::atomic<int> holding{0};
  std::atomic<int> mostHeld{0};

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections;
      const int now = ++holding;
      int most = mostHeld.load();
      while (now > most && !mostHeld.compare_exchange_weak(most, now)) {
      }
      std::lock_guard<std::mutex> lock(mu_);
      handlers_.emplace_back([this, c] { answer(c); });
    }
  }
  void answer(int c) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(c, reinterpret_cast<sockaddr*>(&local), &len);
    const int last = ntohl(local.sin_addr.s_addr) & 0xFF;
    std::this_thread::sleep_for(std::chrono::milliseconds(base_ + step_ * last));
    const uint32_t seconds = htonl(uint32_t(std::time(nullptr) + 2'208'988'800LL));
    --holding;
    (void)!::send(c, &seconds, sizeof seconds, MSG_NOSIGNAL);
    ::close(c);
  }

  int fd_ = -1;
  bool ok_ = false;
  int base_, step_;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> handlers_;
};

std::string TimeTcpHosts(int count) {
  std::string file = "[TimeTCP]\n";
  for (int i = 1; i <= count; ++i)
    file += "127.0.0." + std::to_string(i) + "=slow " + std::to_string(i) + ";;\n";
  return file;
}

}  // namespace

TEST(ServerTestsE2E, RealServersAnswerFailuresAreShownAndFailedHostsRemoved) {
  ENTER_PRIVATE_NETWORK();
  REQUIRE_PROGRAM("chronyd");
  REQUIRE_PROGRAM("xinetd");
  HostForm f;
  platform::resetSystemClock();
  const kvtest::ZoneSwitch zone("UTC0");  // xinetd's Daytime text is in its own zone
  kvtest::PeerProcess chronyd, xinetd;
  ASSERT_TRUE(StartChronyd(chronyd, f.stage.dir()));
  ASSERT_TRUE(StartXinetd(xinetd, f.stage.dir()));
  ASSERT_TRUE(kvtest::waitForUdpPort(123, 5s)) << ReadFile(f.path("chronyd.log"));
  ASSERT_TRUE(kvtest::waitForTcpPort(37, 5s) && kvtest::waitForTcpPort(13, 5s))
      << ReadFile(f.path("xinetd.log"));
  ASSERT_TRUE(kvtest::waitForUdpPort(37, 5s) && kvtest::waitForUdpPort(13, 5s));
  {
    // A freshly started chronyd may call itself unsynchronized for a moment.
    TATimeClient c;
    c.SetProtocol(tpSntp);
    c.SetHost("127.0.0.1");
    bool ok = false;
    for (int i = 0; i < 50 && !(ok = c.GetTime()); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(ok) << c.LastErrorText();
  }

  const std::string file =
      "[SNTP]\n127.0.0.1=chronyd;;\nnohost.invalid=nowhere;;\n"
      "[TimeTCP]\n127.0.0.1=xinetd;;\n127.0.0.2=nothing listens;;\n"
      "[TimeUDP]\n127.0.0.1=xinetd;;\n"
      "[DaytimeTCP]\n127.0.0.1=xinetd;;\n"
      "[DaytimeUDP]\n127.0.0.1=xinetd;;\n"
      "[NIST]\n127.0.0.1=xinetd's Daytime is no NIST answer;;\n";
  WriteFile(f.machine(), file);
  f.form.show();
  f.form.Timer->setInterval(50);
  f.form.TextAllBtnClick();
  EXPECT_EQ(f.form.ActivePageIndex(), 1);
  EXPECT_EQ(f.form.TestList->topLevelItemCount(), 8);
  ASSERT_TRUE(PumpUntil([&] { return RunEnded(f.form); }, 30s));

  const QRegularExpression response(QStringLiteral("^\\d+\\.\\d{3} sec\\.$"));
  const QDateTime now =
      QDateTime::fromString(TKVPanelHostForm::FormatTestTime(platform::nowLocal()),
                            QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  for (const char* protocol : {"SNTP", "Time TCP", "Time UDP", "Daytime TCP", "Daytime UDP"}) {
    QTreeWidgetItem* r = TestRow(f.form, "127.0.0.1", protocol);
    ASSERT_NE(r, nullptr) << protocol;
    EXPECT_EQ(TKVPanelHostForm::ItemImage(r), hiTestAnswered)
        << protocol << " " << r->text(2).toStdString();
    EXPECT_TRUE(r->text(2).startsWith("Time received: ")) << r->text(2).toStdString();
    // The server's time as local time, within a minute of ours.
    const QDateTime shown =
        QDateTime::fromString(r->text(2).mid(15), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    ASSERT_TRUE(shown.isValid()) << r->text(2).toStdString();
    EXPECT_LE(std::abs(shown.secsTo(now)), 60) << r->text(2).toStdString();
    EXPECT_TRUE(response.match(r->text(3)).hasMatch()) << r->text(3).toStdString();
    EXPECT_EQ(r->foreground(3).color(), QColor(0, 0, 128));
  }
  struct Failure {
    const char* host;
    const char* protocol;
    const char* status;
  } failures[] = {{"nohost.invalid", "SNTP", "Error: Unknown host!"},
                  {"127.0.0.2", "Time TCP", "Error: No answer from host!"},
                  {"127.0.0.1", "NIST", "Error: Invalid data format!"}};
  for (const Failure& x : failures) {
    QTreeWidgetItem* r = TestRow(f.form, x.host, x.protocol);
    ASSERT_NE(r, nullptr) << x.host;
    EXPECT_EQ(TKVPanelHostForm::ItemImage(r), hiTestFailed) << x.host;
    EXPECT_EQ(r->text(2), x.status) << x.host;
    EXPECT_EQ(r->text(3), "Failed!");
    EXPECT_EQ(r->foreground(3).color(), QColor(255, 0, 0));
  }
  EXPECT_EQ(f.form.FFailedCount, 3);
  EXPECT_EQ(f.form.StatusText->text(), "  3 Server Addresses failed!");
  EXPECT_EQ(f.form.ProgressBar->value(), 8);
  EXPECT_EQ(f.form.ProgressBar->maximum(), 8);
  EXPECT_FALSE(f.form.ProgressBar->isVisible());
  EXPECT_TRUE(f.form.StartBtn->isEnabled());
  EXPECT_FALSE(f.form.StopBtn->isEnabled());
  EXPECT_TRUE(f.form.DeleteFailedBtn->isEnabled());
  EXPECT_TRUE(f.form.CancelBtn->isEnabled());
  SaveArtifact(&f.form, "hostlist-tests.png");

  // Sorting by response puts the answered rows in the order of their response times, and
  // the failed ones after them.
  f.form.TestListColumnClick(3);
  qint64 previous = -1;
  bool failedSeen = false;
  for (int i = 0; i < f.form.TestList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* r = f.form.TestList->topLevelItem(i);
    if (r->text(3) == f.texts.Values("TEST_FAILED")) {
      failedSeen = true;
      continue;
    }
    EXPECT_FALSE(failedSeen) << "an answered row after a failed one: " << i;
    EXPECT_GE(TKVPanelHostForm::ItemSortKey(r), previous);
    previous = TKVPanelHostForm::ItemSortKey(r);
  }
  EXPECT_TRUE(failedSeen);

  f.form.DeleteFailedBtnClick();
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].text, "Are you sure that you want to delete all failed host entries?");
  EXPECT_EQ(f.form.TestList->topLevelItemCount(), 5);
  EXPECT_EQ(f.form.HostList->topLevelItemCount(), 5);
  for (const THostEntry& e : f.form.Hosts()) EXPECT_EQ(e.Host, "127.0.0.1");
  EXPECT_EQ(f.form.FFailedCount, 0);
  EXPECT_TRUE(f.form.Modified());
  EXPECT_FALSE(f.form.DeleteFailedBtn->isEnabled());

  f.form.done(QDialog::Accepted);
  EXPECT_FALSE(f.form.isVisible());
  platform::IniFile ini(f.machine());
  EXPECT_EQ(ini.keys("SNTP"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(ini.keys("TimeTCP"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(ini.keys("NIST").empty());
  EXPECT_EQ(ReadFile(f.machineBackup()), file);

  // The results stay on their page when the dialog shows again.
  f.form.show();
  EXPECT_EQ(f.form.TestList->topLevelItemCount(), 5);
  EXPECT_EQ(f.form.ActivePageIndex(), 0);
}

TEST(ServerTestsE2E, NeverMoreThanTenTestsRunAtOnce) {
  ENTER_PRIVATE_NETWORK();
  HostForm f;
  // Each answer is held long enough that ten are held at once even when a busy machine takes
  // its time to start them.
  constexpr int kHeldMs = 3000;
  SlowTimeServer server(kHeldMs, 10);
  ASSERT_TRUE(server.ok());
  WriteFile(f.config(), TimeTcpHosts(25));
  f.form.show();
  int mostRunning = 0, ticks = 0;
  // Runs after the form's own handler of each tick.
  QObject::connect(f.form.Timer, &QTimer::timeout, [&] {
    ++ticks;
    mostRunning = std::max(mostRunning, f.form.FRunningTests);
  });
  f.form.Timer->setInterval(20);
  f.form.TextAllBtnClick();
  EXPECT_EQ(f.form.ProgressBar->maximum(), 25);
  ASSERT_TRUE(PumpUntil([&] { return f.form.FRunningTests >= 10; }, 10s));
  EXPECT_TRUE(f.form.ProgressBar->isVisible());
  EXPECT_EQ(f.form.StatusText->text(), "  Server Test in progress. Please wait......");
  EXPECT_FALSE(f.form.OkBtn->isEnabled());
  EXPECT_TRUE(f.form.CancelBtn->isEnabled());  // closing calls the tests off

  ASSERT_TRUE(PumpUntil([&] { return RunEnded(f.form); }, 30s));
  EXPECT_EQ(server.connections, 25);
  EXPECT_EQ(server.mostHeld, 10);
  EXPECT_EQ(mostRunning, 10);
  EXPECT_GT(ticks, 27);  // ticks passed without a start while ten ran
  EXPECT_EQ(f.form.ProgressBar->value(), 25);
  EXPECT_EQ(f.form.FFailedCount, 0);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(TKVPanelHostForm::ItemImage(f.form.TestList->topLevelItem(i)), hiTestAnswered) << i;

  // Sorted by response time, fastest first and the other way round; the hosts the server
  // answers later come later.
  auto keysInOrder = [&](bool descending) {
    for (int i = 1; i < 25; ++i) {
      const qint64 a = TKVPanelHostForm::ItemSortKey(f.form.TestList->topLevelItem(i - 1));
      const qint64 b = TKVPanelHostForm::ItemSortKey(f.form.TestList->topLevelItem(i));
      if (descending ? a < b : a > b) return false;
    }
    return true;
  };
  auto hostNumber = [&](int row) {
    return f.form.TestList->topLevelItem(row)->text(0).section(u'.', 3).toInt();
  };
  f.form.TestListColumnClick(3);
  EXPECT_TRUE(keysInOrder(false));
  EXPECT_LT(hostNumber(0), hostNumber(24));
  for (int i = 0; i < 25; ++i) {
    QTreeWidgetItem* r = f.form.TestList->topLevelItem(i);
    EXPECT_EQ(r->text(3), f.form.ResponseText(int(TKVPanelHostForm::ItemSortKey(r))));
    EXPECT_GE(TKVPanelHostForm::ItemSortKey(r), kHeldMs);
  }
  f.form.TestListColumnClick(3);
  EXPECT_TRUE(keysInOrder(true));
  EXPECT_GT(hostNumber(0), hostNumber(24));
  f.form.TestListColumnClick(0);
  EXPECT_EQ(f.form.TestList->topLevelItem(0)->text(0), "127.0.0.1");
}

TEST(ServerTestsE2E, StopEndsRunningTestsAtOnceAndANewRunIgnoresTheOldOnes) {
  ENTER_PRIVATE_NETWORK();
  HostForm f;
  SlowTimeServer server(800, 0);
  ASSERT_TRUE(server.ok());
  WriteFile(f.config(), TimeTcpHosts(15));
  f.form.show();
  f.form.Timer->setInterval(20);
  f.form.TextAllBtnClick();
  ASSERT_TRUE(PumpUntil([&] { return f.form.FRunningTests >= 3; }, 10s));
  const int started = f.form.FRunningTests;
  QTest::mouseClick(f.form.StopBtn, Qt::LeftButton);
  EXPECT_FALSE(f.form.Timer->isActive());
  EXPECT_EQ(f.form.FRunningTests, 0);
  EXPECT_TRUE(f.form.StartBtn->isEnabled());
  EXPECT_FALSE(f.form.StopBtn->isEnabled());
  EXPECT_FALSE(f.form.ProgressBar->isVisible());
  // The tests called off neither answered nor failed, now or later.
  PumpUntil([] { return false; }, 1200ms);
  EXPECT_EQ(f.form.FFailedCount, 0);
  for (int i = 0; i < 15; ++i) {
    const int image = TKVPanelHostForm::ItemImage(f.form.TestList->topLevelItem(i));
    EXPECT_NE(image, hiTestAnswered) << i;
    EXPECT_NE(image, hiTestRunning) << i;
  }
  // A test called off may or may not have reached the server before it was stopped.
  const int calledOff = server.connections;
  EXPECT_LE(calledOff, started + 1);

  // Start tests every row again; a Test All while five run replaces the run, and the five
  // report to nothing. Every row of the new run reaches the server once; of the five
  // replaced, those that got as far as connecting come on top.
  f.form.StartBtnClick();
  ASSERT_TRUE(PumpUntil([&] { return f.form.FRunningTests >= 5; }, 10s));
  const int replaced = f.form.FRunningTests;
  f.form.TextAllBtnClick();
  EXPECT_EQ(f.form.FRunningTests, 0);
  ASSERT_TRUE(PumpUntil([&] { return RunEnded(f.form); }, 30s));
  EXPECT_GE(server.connections, calledOff + 15);
  EXPECT_LE(server.connections, calledOff + replaced + 15);
  EXPECT_LE(server.mostHeld, 10);
  EXPECT_EQ(f.form.ProgressBar->value(), 15);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(TKVPanelHostForm::ItemImage(f.form.TestList->topLevelItem(i)), hiTestAnswered) << i;
}

// Stop and closing end every test at once, also against servers that keep silent for
// seconds: the window never waits for them.
TEST(ServerTestsE2E, StopAndCloseDoNotWaitForSilentServers) {
  ENTER_PRIVATE_NETWORK();
  SlowTimeServer server(4000, 0);
  ASSERT_TRUE(server.ok());
  for (const char* how : {"Stop", "Escape", "Cancel"}) {
    SCOPED_TRACE(how);
    HostForm f;
    WriteFile(f.config(), TimeTcpHosts(5));
    f.form.show();
    f.form.Timer->setInterval(20);
    f.form.TextAllBtnClick();
    ASSERT_TRUE(PumpUntil([&] { return f.form.FRunningTests >= 5; }, 10s));
    QElapsedTimer held;
    held.start();
    const long long waitBefore = kvtest::runQueueWaitMs();
    if (QLatin1String(how) == QLatin1String("Stop"))
      QTest::mouseClick(f.form.StopBtn, Qt::LeftButton);
    else if (QLatin1String(how) == QLatin1String("Escape"))
      QTest::keyClick(&f.form, Qt::Key_Escape);
    else
      QTest::mouseClick(f.form.CancelBtn, Qt::LeftButton);
    EXPECT_TRUE(RunEnded(f.form));
    if (QLatin1String(how) != QLatin1String("Stop")) {
      EXPECT_FALSE(f.form.isVisible());
    }
    // Waiting for the servers would hold the window the four seconds they keep silent; what
    // the machine kept this thread waiting for a processor is not the window's.
    EXPECT_LT(held.elapsed() - (kvtest::runQueueWaitMs() - waitBefore), 1000);
  }
}
