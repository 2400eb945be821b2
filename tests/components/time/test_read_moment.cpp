// The moment a Time or Daytime answer stands for is the arrival of its first byte on the
// monotonic clock as it stood then. Here the stage's clock moves on 5 s the instant the
// client's read of that byte returns, before the client has looked at any clock: the clock it
// sets must still count those 5 s as passed since the answer came.
//
// The read is taken where the client makes it: this file defines recvmsg in the test program
// itself, ahead of the sanitizer's and the C library's, which it calls on to.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "components/time/ATimeClient.h"
#include "platform/clock/clock.h"
#include "tests/components/time/answer_texts.h"
#include "tests/components/time/net_fixtures.h"
#include "tests/harness/harness.h"

namespace {

constexpr int64_t kMovedMs = 5000;        // the stage time that passes after the read
constexpr int64_t kAheadMs = 3'723'000;   // the server's clock ahead of the stage's
constexpr int64_t kNearMs = 200;          // the client's own readings, on a loaded machine
const kvtest::Stage* gStage = nullptr;    // the stage whose clock the next read moves
std::atomic<bool> gMoveAfterRead{false};  // armed: the next read of a stream moves it

using RecvMsg = ssize_t (*)(int, msghdr*, int);

}  // namespace

extern "C" ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  static const auto next = reinterpret_cast<RecvMsg>(dlsym(RTLD_NEXT, "recvmsg"));
  const ssize_t n = next(fd, msg, flags);
  int type = 0;
  socklen_t length = sizeof type;
  if (n > 0 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM &&
      gMoveAfterRead.exchange(false))
    gStage->passTimeMs(kMovedMs);
  return n;
}

TEST(ReadMoment, AClockMovedOnWhileTheAnswerIsReadDoesNotDateIt) {
  ENTER_PRIVATE_NETWORK();
  kvtest::Stage stage;
  platform::resetSystemClock();
  gStage = &stage;
  const struct {
    const char* name;
    TATimeProtocol protocol;
    uint16_t port;
    std::string (*answer)(int64_t unixMs);
  } rows[] = {
      {"Time", tpTimeTcp, 37, answertext::TimeCount},
      {"Daytime", tpDayTimeTcp, 13,
       [](int64_t unixMs) { return answertext::DaytimeLine(unixMs) + "\r\n"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    stage.setClockOffsetMs(0);
    const int64_t named = (platform::nowUtcMs() + kAheadMs) / 1000 * 1000;
    tcfix::TcpServer server("127.0.0.1", row.port,
                            [&](int fd) { tcfix::SendAll(fd, row.answer(named)); });
    ASSERT_TRUE(server.ok());
    TATimeClient c;
    c.SetProtocol(row.protocol);
    c.SetAddress("127.0.0.1");
    c.SetSetTime(true);
    gMoveAfterRead = true;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.GetTime()) << c.LastErrorText();
    ASSERT_FALSE(gMoveAfterRead) << "no read of the answer was seen";
    // The clock reads the time named, in the middle of its second, moved on by what passed
    // since the first byte came: the 5 s, and no more than the query took on the machine.
    const int64_t tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - began)
                               .count();
    const int64_t since =
        platform::nowUtcMs() - (named + TATimeClient::WholeSecondMiddleMs + kMovedMs);
    EXPECT_GE(since, -kNearMs);
    EXPECT_LE(since, tookMs + kNearMs);
  }
  gStage = nullptr;
  platform::resetSystemClock();
}
