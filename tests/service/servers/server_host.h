/*
 * TestHost answers the time servers' calls to their host from state the test controls and records.
 * ServerSettings and ServerClock return copies of the public fields that Set and SetClock replace,
 * all under one mutex. Each log call becomes a LogEntry, tagged "s" for server and "c" for client
 * lines, while SNTP dumps carry their own prefix. Broadcast results and refusals are appended.
 * Tests read them back through Find, WaitFind and WaitResults, which wait because the servers
 * report after answering.
 */
#pragma once
// A stand-in for the service around the time servers: settings and clock status the test
// sets, log entries kept in memory, results taken from broadcasts counted.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/servers/TimeServers.h"

namespace servertest {

struct LogEntry {
  int level;
  std::string prefix, service, host, topic, text;
};

class TestHost : public TKelvaneServerHost {
 public:
  TKelvaneServerSettings ServerSettings() override {
    std::lock_guard<std::mutex> g(m_);
    return settings;
  }
  TKelvaneServerClock ServerClock() override {
    std::lock_guard<std::mutex> g(m_);
    return clock;
  }
  // Every level is wanted, so each log call is recorded; subclasses override this to delay or
  // filter.
  bool LogWanted(int /*Level*/, const std::string&) override { return true; }
  void LogServer(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override {
    Add({Level, "s", Service, Host, Topic, Text});
  }
  void LogClient(int Level, const std::string& Service, const std::string& Host,
                 const std::string& Topic, const std::string& Text) override {
    Add({Level, "c", Service, Host, Topic, Text});
  }
  void DumpSntp(int Level, const std::string& Service, const std::string& Host,
                const std::string& Topic, const TASntpData& Data,
                const std::string& Prefix) override {
    // Only the packet's mode is kept, enough for tests to tell a dump apart from the line after it
    // and check its level.
    Add({Level, Prefix, Service, Host, Topic, "<dump mode " + std::to_string(Data.Mode()) + ">"});
  }
  void HandleMulticastTime(const TKelvaneMulticastTime& Time) override {
    // The delay runs before the lock is taken, so Log, Find and ResultCount stay usable while a
    // slow result is being handled.
    std::this_thread::sleep_for(resultDelay);
    std::lock_guard<std::mutex> g(m_);
    results.push_back(Time);
    // Wakes WaitResults, whose predicate then recounts the results.
    cv_.notify_all();
  }

  void RefusedBroadcast(const std::string& Sender, TATimeRefusal Why) override {
    std::lock_guard<std::mutex> g(m_);
    refusals.push_back(Sender + " " + TATimeGate::RefusalName(Why));
  }
  std::vector<std::string> Refusals() {
    std::lock_guard<std::mutex> g(m_);
    return refusals;
  }

  void Set(const TKelvaneServerSettings& s) {
    std::lock_guard<std::mutex> g(m_);
    settings = s;
  }
  void SetClock(const TKelvaneServerClock& c) {
    std::lock_guard<std::mutex> g(m_);
    clock = c;
  }
  std::vector<LogEntry> Log() {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  std::vector<LogEntry> Find(const std::string& topic, const std::string& service = "") {
    std::vector<LogEntry> out;
    // Log returns a copy, so filtering runs without the lock; an empty service matches every
    // service.
    for (auto& e : Log())
      if (e.topic == topic && (service.empty() || e.service == service)) out.push_back(e);
    return out;
  }
  // The server logs after it answered: wait for the entries rather than race them.
  std::vector<LogEntry> WaitFind(size_t n, const std::string& topic,
                                 const std::string& service = "", int ms = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<LogEntry> found;
    // On timeout it returns what it found, which may be fewer than n entries, so callers check the
    // size.
    while ((found = Find(topic, service)).size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return found;
  }
  size_t ResultCount() {
    std::lock_guard<std::mutex> g(m_);
    return results.size();
  }
  bool WaitResults(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> lk(m_);
    // The predicate also covers results that arrived before the wait; the call returns false only
    // when the timeout passes short of n.
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return results.size() >= n; });
  }

  TKelvaneServerSettings settings;
  TKelvaneServerClock clock;
  std::vector<TKelvaneMulticastTime> results;
  std::vector<std::string> refusals;  // "sender why" of each broadcast refused
  std::chrono::milliseconds resultDelay{0};

 private:
  void Add(LogEntry e) {
    std::lock_guard<std::mutex> g(m_);
    log_.push_back(std::move(e));
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<LogEntry> log_;
};

// All five servers on, as the service switches them in server mode.
inline TKelvaneServerSettings AllServers() {
  TKelvaneServerSettings s;
  // ServerMode is set along with one flag for each of the five servers.
  s.ServerMode = s.ServerSntp = s.ServerTimeTcp = s.ServerTimeUdp = s.ServerDaytimeTcp =
      s.ServerDaytimeUdp = true;
  return s;
}

}  // namespace servertest
