// Every piece at every moment: recorded Time, Daytime and NIST answers, over TCP and UDP,
// directly and through dante (and one scripted relay), each TCP answer sent whole, byte by
// byte and cut in two at every byte boundary, the pieces after the first arriving 5 s later
// on the stage's simulated clock. However the pieces fall, the answer is taken or refused
// alike, and a taken one sets the clock to the same offset: the time it names stands for the
// arrival of its first byte (Time, Daytime) or of its on-time mark (NIST), and nothing that
// comes after that byte moves it, not even a step of the clock before the connection ends.
// The test waits until the client has read each piece before the stage's clock moves on, so
// the walk is exact however loaded the machine: a client that dated the answer by a later
// piece would be 5 s off.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/components/time/answer_texts.h"
#include "tests/components/time/net_fixtures.h"
#include "tests/components/time/peer_network.h"
#include "tests/components/time/socks_fixtures.h"
#include "tests/harness/byte_splits.h"
#include "tests/harness/dante_proxy.h"
#include "tests/harness/harness.h"
#include "tests/harness/reader_progress.h"

using namespace std::chrono_literals;
using tcfix::Bytes;

namespace {

constexpr int64_t kLaterMs = 5000;       // the stage time between one piece and the next
constexpr int64_t kAheadMs = 3'723'000;  // the servers' clock ahead of the stage's
// A step of the stage's clock by something else, between the answer's arrival and its end.
constexpr int64_t kStepMs = 7'000;
// How far the clock may end from the moment the answer stood for: the client's readings of
// its clocks between the arrival and the set, which a loaded machine may hold apart.
constexpr int64_t kNearMs = 50;
// How long the server waits for the client to take a piece before the clock moves on: a
// wait only a client that holds the connection and reads nothing uses up (one that let go
// ends it at once), long enough that no load on the machine does; a walk that went on
// sooner would date a late piece together with the earlier one.
constexpr auto kTakenWithin = 60s;
constexpr const char* kServer = "10.77.0.2";
constexpr const char* kInvalid = "The received data format is invalid: ";

int64_t StageNowMs() {
  return platform::nowUtcMs();
}

using answertext::DaytimeLine;
using answertext::TimeCount;

std::string DaytimeAnswer(int64_t named) {
  return DaytimeLine(named) + "\r\n";
}

std::string NistAnswer(int64_t named) {
  return answertext::NistLine(named);
}

enum class End { Close, Reset, Hold, StepThenClose };
enum Path : unsigned { kDirect = 1, kDante = 2, kRelay = 4 };

struct Row {
  const char* what;
  TATimeProtocol protocol;
  std::function<std::string(int64_t named)> answer;
  End end = End::Close;        // TCP: what the server does once the client read it all
                               // (StepThenClose: the stage's clock is stepped, then it closes)
  bool walk = true;            // TCP: every split; else whole only
  std::string refusal;         // empty: taken; else the error text
  std::string proxiedRefusal;  // through dante, when it differs
  std::string stray;           // UDP: a datagram sent before the answer, passed over...
  std::string strayReason;     // ...with this reason
  unsigned paths = kDirect | kDante;
};

bool IsTcp(TATimeProtocol p) {
  return p == tpTimeTcp || p == tpDayTimeTcp || p == tpNist;
}

bool IsText(TATimeProtocol p) {
  return p != tpTimeTcp && p != tpTimeUdp;
}

uint16_t PortOf(TATimeProtocol p) {
  return p == tpTimeTcp || p == tpTimeUdp ? 37 : 13;
}

// The byte whose arrival the answer stands for, and what the client adds to the second named:
// a NIST line's mark, else the first byte of the text (a Time count has no blanks to skip).
size_t DatedAt(const Row& row, const std::string& answer) {
  if (row.protocol == tpNist) return answer.find('*');
  if (!IsText(row.protocol)) return 0;
  const auto word = std::find_if(answer.begin(), answer.end(),
                                 [](char c) { return static_cast<unsigned char>(c) > ' '; });
  return static_cast<size_t>(word - answer.begin());
}
int64_t MiddleOf(TATimeProtocol p) {
  return p == tpNist ? 0 : TATimeClient::WholeSecondMiddleMs;
}

// One query of the walk: what the server sends and when it sent it.
struct Exchange {
  const Row* row = nullptr;
  kvtest::ByteSplit split;
  std::string answer;
  std::vector<int64_t> before, after;  // stage time around each piece: sent, then read
  int64_t passed = 0;                  // stage time let pass in this run
  bool attached = false;
  bool served = false;  // the server is done with the connection
};

class Walk {
 public:
  explicit Walk(kvtest::Stage& stage) : stage_(stage) {}

  // The server's side of a TCP connection.
  void Serve(int fd) {
    Exchange* run = Current();
    if (run == nullptr) return;
    struct Done {
      Walk& walk;
      Exchange& run;
      ~Done() {
        std::lock_guard<std::mutex> lock(walk.mu_);
        run.served = true;
        walk.served_.notify_all();
      }
    } done{*this, *run};
    run->attached = progress_.WaitAttached(kTakenWithin);
    if (!run->attached) return;
    const std::vector<std::string> pieces = run->split.Cut(run->answer);
    run->before.assign(pieces.size(), 0);
    run->after.assign(pieces.size(), 0);
    int64_t sent = 0;
    kvtest::SendPieces(
        fd, pieces,
        [&](size_t i) {
          if (i > 0) {
            stage_.passTimeMs(kLaterMs);
            run->passed += kLaterMs;
          }
          run->before[i] = StageNowMs();
        },
        [&](size_t i) {
          sent += static_cast<int64_t>(pieces[i].size());
          // Read before the clock moves on; a client that let go already reads no more.
          (void)progress_.WaitRead(sent, kTakenWithin);
          run->after[i] = StageNowMs();
        });
    if (run->row->end == End::StepThenClose) {
      // Someone sets the clock while the client waits for the end of the connection.
      stage_.setClockOffsetMs(stage_.clockOffsetMs() + kStepMs);
    } else if (run->row->end == End::Reset) {
      const linger now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    } else if (run->row->end == End::Hold) {
      // Until the client lets go: past its time-out.
      pollfd p{fd, POLLIN, 0};
      char byte;
      while (::poll(&p, 1, 15000) == 1 && ::recv(fd, &byte, 1, 0) > 0) {
      }
    }
  }

  // The server's side of a datagram.
  void Answer(int fd, const sockaddr_in& to) {
    Exchange* run = Current();
    if (run == nullptr) return;
    const std::string& stray = run->row->stray;
    if (!stray.empty()) tcfix::UdpServer::Send(fd, Bytes(stray.begin(), stray.end()), to);
    // Nothing of the run is touched once the answer went: the query may be over.
    run->before = {StageNowMs()};
    tcfix::UdpServer::Send(fd, Bytes(run->answer.begin(), run->answer.end()), to);
  }

  void Begin(Exchange* run) {
    progress_.Reset();
    std::lock_guard<std::mutex> lock(mu_);
    run_ = run;
  }
  void Attach(const sockaddr_in& peer) { progress_.Attach(peer); }
  // Waits until the server is done with the connection of `run`.
  bool WaitServed(const Exchange& run) {
    std::unique_lock<std::mutex> lock(mu_);
    return served_.wait_for(lock, 300s, [&] { return run.served; });
  }

 private:
  Exchange* Current() {
    std::lock_guard<std::mutex> lock(mu_);
    return run_;
  }

  kvtest::Stage& stage_;
  kvtest::ReaderProgress progress_;
  std::mutex mu_;
  std::condition_variable served_;
  Exchange* run_ = nullptr;
};

Row Taken(const char* what, TATimeProtocol protocol, std::function<std::string(int64_t)> answer,
          End end = End::Close, bool walk = true) {
  Row r;
  r.what = what;
  r.protocol = protocol;
  r.answer = std::move(answer);
  r.end = end;
  r.walk = walk;
  return r;
}

Row Refused(const char* what, TATimeProtocol protocol, std::function<std::string(int64_t)> answer,
            std::string refusal, End end = End::Close, std::string proxiedRefusal = "",
            bool walk = true) {
  Row r = Taken(what, protocol, std::move(answer), end, walk);
  r.refusal = std::string(kInvalid) + refusal;
  r.proxiedRefusal = proxiedRefusal.empty() ? "" : std::string(kInvalid) + proxiedRefusal;
  return r;
}

// A datagram passed over before the answer.
Row AfterStray(Row r, std::string stray, std::string reason, unsigned paths) {
  r.stray = std::move(stray);
  r.strayReason = std::move(reason);
  r.paths = paths;
  return r;
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = [] {
    const std::string noEnd = "its line has no end";
    std::vector<Row> r{
        Taken("Time", tpTimeTcp, TimeCount),
        Taken("Daytime", tpDayTimeTcp, DaytimeAnswer),
        Taken("NIST", tpNist, NistAnswer),
        // Blank lines in front of the text carry no time: they may leave before it is made.
        Taken("Daytime after a blank line", tpDayTimeTcp,
              [](int64_t named) { return "\r\n" + DaytimeAnswer(named); }),
        // Whole at its end, whatever then ends the connection.
        Taken("Time, then a reset", tpTimeTcp, TimeCount, End::Reset),
        Taken("Daytime, then a reset", tpDayTimeTcp, DaytimeAnswer, End::Reset),
        Taken("NIST, then a reset", tpNist, NistAnswer, End::Reset),
        Taken("Time, held open past the time-out", tpTimeTcp, TimeCount, End::Hold, false),
        // A step of the clock after the arrival moves nothing of the moment it stands for.
        Taken("Time, the clock stepped before the close", tpTimeTcp, TimeCount, End::StepThenClose,
              false),
        Taken("Daytime, the clock stepped before the close", tpDayTimeTcp, DaytimeAnswer,
              End::StepThenClose, false),
        Taken("NIST, the clock stepped before the close", tpNist, NistAnswer, End::StepThenClose,
              false),
        // An answer that never shows its end names no time, on every path.
        Refused("Daytime without its line end", tpDayTimeTcp, DaytimeLine, noEnd),
        Refused(
            "Daytime cut before its line end, then a reset", tpDayTimeTcp,
            [](int64_t named) { return DaytimeLine(named).substr(0, 20); }, "", End::Reset, noEnd),
        // Refusals say why.
        Refused(
            "Time of 5 bytes", tpTimeTcp, [](int64_t named) { return TimeCount(named) + '\0'; },
            "a Time answer is 4 bytes long, this one has 5"),
        Refused(
            "Time of 1 MB", tpTimeTcp,
            [](int64_t named) { return TimeCount(named) + std::string(1 << 20, '\0'); },
            "a Time answer is 4 bytes long, this one has more than 254", End::Close, "", false),
        // A datagram is whole as it came.
        Taken("Time UDP", tpTimeUdp, TimeCount),
        Taken("Daytime UDP", tpDayTimeUdp, DaytimeAnswer),
        AfterStray(Taken("Daytime UDP after 3 control bytes", tpDayTimeUdp, DaytimeAnswer),
                   "\x01\x02\x03", "the answer holds no text, only 3 blank or control bytes",
                   kDirect | kDante),
        AfterStray(
            Taken("Daytime UDP after a fragment of the relay's", tpDayTimeUdp, DaytimeAnswer), "",
            "a fragment of a relayed datagram (number 1), which is not put together", kRelay),
    };
    // Directly the break of a line cut short is a reset; through dante only the proxy's close.
    r[12].refusal = "Connection reset by peer";
    return r;
  }();
  return rows;
}

}  // namespace

TEST(TimeAnswerBoundaries, EverySplitIsReadAndDatedAlikeOnEveryPath) {
  ENTER_PRIVATE_NETWORK();
  if (kvtest::findProgram("danted").empty()) GTEST_SKIP() << "dante-server is not installed";
  kvtest::Stage stage;
  platform::resetSystemClock();
  Walk walk(stage);

  socksfix::PeerNetwork peer;
  ASSERT_TRUE(peer.Start());
  std::unique_ptr<tcfix::TcpServer> timeTcp, dayTcp;
  std::unique_ptr<tcfix::UdpServer> timeUdp, dayUdp;
  peer.Inside([&] {
    timeTcp = std::make_unique<tcfix::TcpServer>(kServer, 37, [&](int fd) { walk.Serve(fd); });
    dayTcp = std::make_unique<tcfix::TcpServer>(kServer, 13, [&](int fd) { walk.Serve(fd); });
    auto udp = [&](int fd, const Bytes&, const sockaddr_in& from) { walk.Answer(fd, from); };
    timeUdp = std::make_unique<tcfix::UdpServer>(kServer, 37, udp);
    dayUdp = std::make_unique<tcfix::UdpServer>(kServer, 13, udp);
  });
  ASSERT_TRUE(timeTcp && timeTcp->ok() && dayTcp && dayTcp->ok() && timeUdp && timeUdp->ok() &&
              dayUdp && dayUdp->ok());
  kvtest::DanteProxy dante;
  ASSERT_TRUE(dante.start({.folder = stage.dir(), .port = 1080, .external = "kvnc0"}))
      << dante.error();

  for (const Row& row : Rows()) {
    for (const Path path : {kDirect, kDante, kRelay}) {
      if (!(row.paths & path)) continue;
      const bool tcp = IsTcp(row.protocol);
      const size_t length = row.answer(0).size();
      const std::vector<kvtest::ByteSplit> splits =
          tcp && row.walk ? kvtest::EveryByteSplit(length)
                          : std::vector<kvtest::ByteSplit>{{"whole", {length}}};
      for (const kvtest::ByteSplit& split : splits) {
        SCOPED_TRACE(std::string(row.what) +
                     (path == kDirect  ? ", direct, "
                      : path == kDante ? ", through dante, "
                                       : ", through a relay, ") +
                     split.name);
        stage.setClockOffsetMs(0);
        const int64_t base = (StageNowMs() + kAheadMs) / 1000 * 1000;
        // A NIST server names the second at which its mark arrives: here later by the stage
        // time that passes before the piece that holds it.
        const std::string probe = row.answer(base);
        const size_t dated = DatedAt(row, probe);
        const int64_t named =
            base +
            (row.protocol == tpNist ? kLaterMs * static_cast<int64_t>(split.PieceOf(dated)) : 0);
        Exchange run;
        run.row = &row;
        run.split = split;
        run.answer = row.answer(named);
        walk.Begin(&run);

        // The scripted relay plays the server itself: a fragment whose bytes would pass for
        // the answer, then the answer.
        std::unique_ptr<socksfix::FakeProxy> relay;
        if (path == kRelay) {
          socksfix::Script s;
          s.boundPort = 0;
          s.udpStrays = [&](const Bytes& header, const Bytes&) {
            Bytes fragment = header;
            fragment[2] = 1;
            fragment.insert(fragment.end(), run.answer.begin(), run.answer.end());
            return std::vector<Bytes>{fragment};
          };
          s.udpAnswer = [&](const Bytes&) {
            run.before = {StageNowMs()};
            return Bytes(run.answer.begin(), run.answer.end());
          };
          relay = std::make_unique<socksfix::FakeProxy>(s);
        }

        TATimeClient c;
        c.SetProtocol(row.protocol);
        c.SetAddress(kServer);
        c.SetSetTime(true);
        if (path != kDirect) {
          c.SetProxyHost("127.0.0.1");
          c.SetProxyPort(path == kDante ? 1080 : relay->port());
        }
        const sockaddr_in reader = path == kDirect ? tcfix::Addr(kServer, PortOf(row.protocol))
                                                   : tcfix::Addr("127.0.0.1", 1080);
        if (tcp) c.OnConnect = [&](TATimeClient*) { walk.Attach(reader); };
        std::vector<TATimePassedOver> passed;
        c.OnPassedOver = [&](TATimeClient*, const TATimePassedOver& p) { passed.push_back(p); };
        const bool ok = c.GetTime();
        const int64_t ended = StageNowMs();
        if (tcp) {
          ASSERT_TRUE(walk.WaitServed(run)) << "the server never saw the connection";
          ASSERT_TRUE(run.attached) << "the client's connection was not found";
        }
        walk.Begin(nullptr);

        const std::string& refusal =
            path == kDante && !row.proxiedRefusal.empty() ? row.proxiedRefusal : row.refusal;
        if (!refusal.empty()) {
          EXPECT_FALSE(ok);
          EXPECT_EQ(c.LastErrorText(), refusal);
          EXPECT_EQ(stage.clockOffsetMs(), run.passed) << "the clock was set";
          continue;
        }
        EXPECT_TRUE(ok) << c.LastErrorText();
        if (!ok) continue;
        EXPECT_EQ(platform::dateTimeToUnixMs(c.UtcTime()), named);
        if (!row.strayReason.empty()) {
          ASSERT_EQ(passed.size(), 1u);
          EXPECT_EQ(passed[0].Reason, row.strayReason);
          EXPECT_EQ(passed[0].From, kServer) << "not the relay";
        } else {
          EXPECT_TRUE(passed.empty());
        }
        // The clock reads the time named, moved on from the arrival of the byte the answer
        // stands for: sent after `before`, read by `after` (for a datagram: by the end).
        const size_t piece = split.PieceOf(dated);
        ASSERT_LT(piece, run.before.size());
        const int64_t from = run.before[piece];
        const int64_t by = tcp ? run.after[piece] : ended;
        const int64_t offset = stage.clockOffsetMs() - run.passed;
        const int64_t middle = MiddleOf(row.protocol);
        EXPECT_GE(offset, named + middle - by - kNearMs);
        EXPECT_LE(offset, named + middle - from + kNearMs);
      }
    }
  }
}
