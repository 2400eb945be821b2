// The single-instance guard between real processes: a second copy fires its event, brings
// the first copy's minimized window back, never shows its own and ends; without
// UsePreviousInstance it only fires the event and ends.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/harness/harness.h"

using namespace std::chrono_literals;

namespace {

std::string program() {
  return kvtest::binaryDir() + "/bin/kvtest-singleinstance";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitForText(const std::string& file, const std::string& text,
                 std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (readFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(SingleInstance, SecondCopyActivatesTheFirstAndEnds) {
  kvtest::Stage stage;
  const std::string log = stage.dir() + "/first.log";
  kvtest::PeerProcess first;
  ASSERT_TRUE(first.start({program(), "Kelvane Guard Test", "1", "minimized"}, log));
  ASSERT_TRUE(waitForText(log, "ready"));

  std::string out;
  EXPECT_EQ(kvtest::runCommand({program(), "Kelvane Guard Test", "1"}, &out, 20s), 0);
  EXPECT_NE(out.find("already-open"), std::string::npos) << out;
  EXPECT_EQ(out.find("shown"), std::string::npos) << "its own main form never appears";
  EXPECT_TRUE(waitForText(log, "restored")) << readFile(log);

  // Another title is another program: it runs beside the first.
  kvtest::PeerProcess other;
  const std::string otherLog = stage.dir() + "/other.log";
  ASSERT_TRUE(other.start({program(), "Another Title", "1"}, otherLog));
  ASSERT_TRUE(waitForText(otherLog, "ready"));
  EXPECT_EQ(readFile(otherLog).find("already-open"), std::string::npos);
  EXPECT_TRUE(other.running());
  EXPECT_TRUE(first.running());
}

TEST(SingleInstance, WithoutPreviousInstanceOnlyTheEventFires) {
  kvtest::Stage stage;
  const std::string log = stage.dir() + "/first.log";
  kvtest::PeerProcess first;
  ASSERT_TRUE(first.start({program(), "Kelvane Guard Test", "1", "minimized"}, log));
  ASSERT_TRUE(waitForText(log, "ready"));
  std::string out;
  EXPECT_EQ(kvtest::runCommand({program(), "Kelvane Guard Test", "0"}, &out, 20s), 0);
  EXPECT_NE(out.find("already-open"), std::string::npos) << out;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(readFile(log).find("restored"), std::string::npos);
  // Once the first copy is gone, a new copy is the first again.
  first.stop();
  kvtest::PeerProcess again;
  const std::string againLog = stage.dir() + "/again.log";
  ASSERT_TRUE(again.start({program(), "Kelvane Guard Test", "1"}, againLog));
  ASSERT_TRUE(waitForText(againLog, "ready"));
  EXPECT_EQ(readFile(againLog).find("already-open"), std::string::npos);
}

}  // namespace
