// The runner of the peer tables: a QThread and a peer for each row, then the judgement.
#include "tests/harness/peer_table.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>

namespace kvtest {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether said holds one of the causes ("a|b|c"), in any letter case.
bool Names(const std::string& said, const std::string& causes) {
  // Both sides are lowercased, so the match ignores letter case. An empty cause between bars is
  // skipped, since it would otherwise match any text.
  const std::string text = Lower(said);
  std::stringstream list(causes);
  for (std::string cause; std::getline(list, cause, '|');)
    if (!cause.empty() && text.find(Lower(cause)) != std::string::npos) return true;
  return false;
}

// One row's state, shared through a shared_ptr between the runner and the row's thread, so a row
// left behind keeps its peer and RowEnd.
struct Running {
  const PeerRow* row = nullptr;
  std::unique_ptr<MisbehavingPeer> peer;
  RowEnd end;
  std::atomic<bool> done{false};
  PeerClock::time_point start, finished;
  QThread* thread = nullptr;
};

}  // namespace

void RowEnd::Set(const std::string& said) {
  std::lock_guard<std::mutex> g(m_);
  // The first end is kept, and a later one is appended after " / then: ", so a component that
  // reports twice shows both.
  if (ended_) {
    said_ += " / then: " + said;
  } else {
    ended_ = true;
    said_ = said.empty() ? "(nothing said)" : said;
  }
  cv_.notify_all();
}

bool RowEnd::Ended() {
  std::lock_guard<std::mutex> g(m_);
  return ended_;
}

std::string RowEnd::Said() {
  std::lock_guard<std::mutex> g(m_);
  return said_;
}

bool RowEnd::Wait(PeerClock::time_point GiveUp) {
  while (!Ended()) {
    if (PeerClock::now() > GiveUp) return false;
    // On a thread with a Qt event loop, its events run in slices of up to 20 ms; the 5 ms wait on
    // cv_ then wakes early when Set notifies it.
    if (QThread::currentThread()->eventDispatcher())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::milliseconds(5), [this] { return ended_; });
  }
  return true;
}

std::chrono::milliseconds Ceiling(std::chrono::milliseconds Bound) {
  // A Bound of 500 ms gives a ceiling of 11.5 s.
  return Bound * 3 + std::chrono::seconds(10);
}

std::vector<MisbehavingPeer::Options> EveryPeer(const std::string& Answer, bool Datagram) {
  std::vector<MisbehavingPeer::Options> peers;
  for (Misbehaviour how : kEveryMisbehaviour) {
    MisbehavingPeer::Options o;
    o.How = how;
    o.Datagram = Datagram;
    o.Answer = Answer;
    peers.push_back(o);
  }
  return peers;
}

void RunPeerTable(const std::vector<PeerRow>& Rows) {
  // A row left behind keeps what it runs on: its state is never freed.
  std::vector<std::shared_ptr<Running>> running;
  for (const PeerRow& row : Rows) {
    auto r = std::make_shared<Running>();
    r->row = &row;
    // The peer is built before the thread, so its port is known when Run starts.
    r->peer = std::make_unique<MisbehavingPeer>(row.Peer);
    r->start = PeerClock::now();
    const std::string address = row.Peer.Address;
    const int port = r->peer->Port();
    // Run gets the same ceiling that the runner checks below.
    const auto giveUp = r->start + Ceiling(row.Bound);
    r->thread = QThread::create([r, address, port, giveUp] {
      r->row->Run(address, port, r->end, giveUp);
      r->finished = PeerClock::now();
      r->done = true;
    });
    r->thread->start();
    running.push_back(r);
  }
  // Every row already runs in parallel; they are judged in order, each against a ceiling counted
  // from its own start.
  for (const auto& r : running) {
    const PeerRow& row = *r->row;
    const std::string name = row.Component + " / " + row.Mode + " / " +
                             MisbehaviourName(row.Peer.How) + (row.Peer.Datagram ? " (udp)" : "");
    const auto ceiling = r->start + Ceiling(row.Bound);
    const auto grace = ceiling + std::chrono::seconds(5);
    while (!r->done && PeerClock::now() < ceiling) QThread::msleep(20);
    if (!r->done) {
      // Still running: the peer goes, which ends a connection the component waits on.
      r->peer->Stop();
      while (!r->done && PeerClock::now() < grace) QThread::msleep(20);
    }
    if (!r->done) {
      ADD_FAILURE() << name << ": did not end, and still runs " << Ceiling(row.Bound).count()
                    << " ms after it began (its bound: " << row.Bound.count() << " ms)";
      continue;  // left behind
    }
    // Only a finished thread is waited for and deleted. The peer goes after it.
    r->thread->wait();
    delete r->thread;
    r->peer.reset();
    // Time runs to when Run returned, not to when the runner noticed.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(r->finished - r->start);
    EXPECT_TRUE(r->end.Ended()) << name << ": the component never said it ended";
    EXPECT_LE(took, Ceiling(row.Bound)) << name << ": took " << took.count()
                                        << " ms against a bound of " << row.Bound.count() << " ms";
    EXPECT_TRUE(Names(r->end.Said(), row.Cause))
        << name << ": said \"" << r->end.Said() << "\", not " << row.Cause;
    // KVTEST_TABLE=1 shows every row: what the note of a table quotes.
    if (qEnvironmentVariableIsSet("KVTEST_TABLE"))
      std::printf("%-58s %6lld ms  %s\n", name.c_str(), static_cast<long long>(took.count()),
                  r->end.Said().c_str());
  }
}

}  // namespace kvtest
