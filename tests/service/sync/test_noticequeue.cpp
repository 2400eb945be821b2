// The queue that takes the slow notices of a result off the time path: in order, bounded,
// and what it drops is counted and said before the next notice runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/sync/NoticeQueue.h"

using namespace std::chrono_literals;

TEST(NoticeQueue, RunsInOrderAndCountsWhatAFullQueueDrops) {
  std::mutex m;
  std::condition_variable cv;
  bool open = false, started = false;
  std::vector<int> ran;
  std::vector<uint64_t> reports;
  TKelvaneNoticeQueue q(2, [&](uint64_t n) {
    std::lock_guard<std::mutex> lock(m);
    reports.push_back(n);
  });
  // The first notice blocks (a mail server that does not answer) until the test opens it.
  ASSERT_TRUE(q.Post([&] {
    std::unique_lock<std::mutex> lock(m);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    ran.push_back(0);
  }));
  // Wait until it runs, so the two places of the queue are free.
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return started; }));
  }
  const auto start = std::chrono::steady_clock::now();
  int posted = 0;
  for (int i = 1; i <= 10; ++i)
    if (q.Post([&, i] {
          std::lock_guard<std::mutex> lock(m);
          ran.push_back(i);
        }))
      ++posted;
  // Posting never waits for the notice in progress.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(q.Dropped(), 8u);
  {
    std::lock_guard<std::mutex> lock(m);
    open = true;
  }
  cv.notify_all();
  ASSERT_TRUE(q.WaitIdle(5s));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(reports, std::vector<uint64_t>{8});
}

// A notice that throws is said, not dropped without a word, and the others still run; a
// report that throws itself ends nothing either.
TEST(NoticeQueue, ANoticeThatThrowsIsReportedAndDoesNotStopTheOthers) {
  std::atomic<int> ran{0};
  std::mutex m;
  std::vector<std::string> failures;
  TKelvaneNoticeQueue q(8, {}, [&](const std::string& why) {
    std::lock_guard<std::mutex> lock(m);
    failures.push_back(why);
    if (why == "report this one badly") throw std::runtime_error("the log is gone");
  });
  q.Post([] { throw 1; });
  q.Post([] { throw std::runtime_error("the window's socket is gone"); });
  q.Post([] { throw std::runtime_error("report this one badly"); });
  q.Post([&] { ++ran; });
  ASSERT_TRUE(q.WaitIdle(5s));
  EXPECT_EQ(ran, 1);
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(failures, (std::vector<std::string>{"an unknown failure", "the window's socket is gone",
                                                "report this one badly"}));

  // Without a listener a throwing notice is still no end.
  TKelvaneNoticeQueue quiet(8);
  quiet.Post([] { throw 1; });
  quiet.Post([&] { ++ran; });
  ASSERT_TRUE(quiet.WaitIdle(5s));
  EXPECT_EQ(ran, 2);
}
