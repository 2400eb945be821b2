#pragma once
// The table of every mode against every peer: each row is one network component in one of
// its modes against one misbehaving peer (misbehaving_peer.h), and must end within the bound
// the component states, saying why. The rows of a table run at once, each on a thread of its
// own with an event loop (for the modes whose events come there) and a peer of its own, so a
// table takes about as long as its longest row.
//
// Time is judged only against a ceiling far above the bound (Ceiling): it catches a row that
// would go on for ever, never a row a loaded machine made slow.
#include <QEventLoop>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/harness/misbehaving_peer.h"

namespace kvtest {

using PeerClock = std::chrono::steady_clock;

// How a row ended: what the component said about it (its error's words, or a word for an end
// without an error: an answer given, a connection closed). Empty while it has not ended.
class RowEnd {
 public:
  // The first end counts; later ones are kept for the message of a failing row.
  void Set(const std::string& said);
  bool Ended();
  std::string Said();
  // Waits until the row has ended or GiveUp has passed, running this thread's event loop
  // meanwhile; true when it ended.
  bool Wait(PeerClock::time_point GiveUp);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::string said_;
};

struct PeerRow {
  std::string Component;  // "whois"
  std::string Mode;       // "blocking"
  MisbehavingPeer::Options Peer;
  std::chrono::milliseconds Bound;  // the longest the component says it takes
  // What the end must say (a part of it, in any letter case); one of several, split by "|".
  std::string Cause;
  // Runs the component against the peer at Address and Port until it has ended, recording
  // the end in End, and gives up at GiveUp. It runs on a thread of its own.
  std::function<void(const std::string& Address, int Port, RowEnd& End,
                     PeerClock::time_point GiveUp)>
      Run;
};

// The longest a row may take before it counts as never ending.
std::chrono::milliseconds Ceiling(std::chrono::milliseconds Bound);

// Runs every row at once and fails (gtest) each that did not end within its ceiling or did
// not say what its Cause asks. A row whose component still runs at its ceiling has its peer
// stopped (which may free it) and is left behind after a grace period.
void RunPeerTable(const std::vector<PeerRow>& Rows);

// The peers of a table of one component: every misbehaviour with the component's Answer,
// over TCP or UDP.
std::vector<MisbehavingPeer::Options> EveryPeer(const std::string& Answer, bool Datagram);

}  // namespace kvtest
