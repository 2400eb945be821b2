#pragma once
// The log of the requests the time servers answer, kept off their path and within a bound that
// no flood can break. A request's entries are queued and written by a thread of their own, in
// batches; the servers only ask first whether the request may be logged at all. At most
// PerSource requests a second from one address and PerSecond from all addresses together are
// logged; the rest are counted, and for each address that lost some, one line of the log says
// how many ("250 requests from 192.0.2.7 not logged"), at most MaxReports such lines a second
// and one more for all other addresses, written within a second of the second's end. The
// seconds are those the log stamps its lines with. Entries that find the queue full count the
// same way.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/flatindex/flatindex.h"
#include "service/log/KelvaneLog.h"

namespace kelvane {

class TKelvaneRequestLog {
 public:
  static constexpr int PerSource = 5;        // requests a second logged from one address
  static constexpr int PerSecond = 20;       // requests a second logged from all addresses
  static constexpr int MaxReports = 8;       // "not logged" lines a second, one per address
  static constexpr size_t MaxQueued = 2048;  // entries waiting for the writer
  // Addresses whose lost requests are counted one by one in a second; beyond them, together.
  static constexpr size_t MaxTracked = 1024;

  // Takes the entries on the writer thread, in the order they were queued.
  using TSink = std::function<void(const std::vector<TKelvaneLogEntry>& Entries)>;

  explicit TKelvaneRequestLog(TSink Sink);
  ~TKelvaneRequestLog();  // Stop
  TKelvaneRequestLog(const TKelvaneRequestLog&) = delete;
  TKelvaneRequestLog& operator=(const TKelvaneRequestLog&) = delete;

  // The count line's text, one wording for every count of the log it goes to: "N requests
  // from A.B.C.D not logged" in the server's log, "N packets from A.B.C.D not logged" in the
  // client's (broadcasts and replies, not requests); From is an address or "other addresses".
  static std::string LostText(bool Client, int64_t N, const std::string& From);

  // Whether the request that just came from Source (IPv4, network order) may be logged;
  // Prefix names the log ("s" server, "c" client). A refused request is counted.
  bool Admit(uint32_t Source, const std::string& Prefix);
  // The same for a batch of requests, with one look at the counts for all of them: Admitted[i]
  // tells for Sources[i]; returns how many were admitted.
  int Admit(const uint32_t* Sources, int Count, bool* Admitted, const std::string& Prefix);
  // Queues the entries of an admitted request. Those that find the queue full are counted as
  // not logged for Source.
  void Push(uint32_t Source, std::vector<TKelvaneLogEntry> Entries);
  // Writes what is queued and the counts of this second, then ends the writer thread; a later
  // Push starts it again.
  void Stop();

 private:
  struct Key {
    uint32_t source;
    bool client;
    bool operator==(const Key& o) const { return source == o.source && client == o.client; }
  };
  // The sources are whatever a datagram claims: keyed, so that no choice of them falls in
  // one bucket.
  struct KeyHash {
    size_t operator()(const Key& k) const {
      platform::TextHash h;
      for (int i = 0; i < 4; ++i) h.add(static_cast<unsigned char>(k.source >> (8 * i)));
      h.add(k.client);
      return static_cast<size_t>(h.finish());
    }
  };

  void Run();
  // The caller holds lock_.
  bool AdmitLocked(const Key& key);
  // The caller holds lock_. Starts a new second when the clock says so: the losses of the one
  // that ended become report lines in the queue.
  void Roll(int64_t nowMs);
  void Report();
  void CountLost(const Key& key, int64_t n);
  void StartWriter();

  TSink sink_;
  std::mutex lock_;
  std::condition_variable wake_;
  int64_t second_ = -1;  // the second of the log's clock counted now
  int admitted_ = 0;     // requests admitted in this second
  std::unordered_map<Key, int, KeyHash> perSource_;
  std::unordered_map<Key, int64_t, KeyHash> lost_;
  std::unordered_map<Key, int64_t, KeyHash>::iterator lastLost_ = lost_.end();
  int64_t lostOthers_[2] = {0, 0};  // beyond MaxTracked addresses: server, client
  std::deque<TKelvaneLogEntry> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kelvane
