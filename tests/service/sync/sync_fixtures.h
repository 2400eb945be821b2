#pragma once
// What the synchronization tests share: a clock the test moves by hand, a window that
// collects the result records sent to it, and the record read back field by field.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "platform/winmsg/winmsg.h"
#include "service/sync/NotifyWindows.h"
#include "service/sync/SyncClock.h"

namespace synctest {

// A clock that moves only when the test says so. Local time follows the process's TZ.
class FakeClock : public TKelvaneSyncClock {
 public:
  int64_t utc = 0;
  int64_t mono = 1'000'000;
  bool online = false;
  int setResult = 0;           // what SetUtcMs and AdjustMs answer
  std::vector<int64_t> sets;   // every time set, the result of a relative move included
  std::vector<int64_t> moves;  // every relative move
  int64_t readCost = 0;        // ms that pass with every reading (a loaded machine)
  int64_t UtcMs() override {
    const int64_t now = utc;
    Advance(readCost);
    return now;
  }
  int SetUtcMs(int64_t UnixMs) override {
    if (setResult != 0) return setResult;
    sets.push_back(UnixMs);
    utc = UnixMs;
    return 0;
  }
  int AdjustMs(int64_t DeltaMs) override {
    if (setResult != 0) return setResult;
    moves.push_back(DeltaMs);
    utc += DeltaMs;
    sets.push_back(utc);
    return 0;
  }
  int64_t MonotonicMs() override { return mono; }
  int64_t UtcToLocalMs(int64_t UnixMs) override { return platform::utcToLocalMs(UnixMs); }
  int64_t LocalToUtcMs(int64_t LocalMs) override { return platform::localToUtcMs(LocalMs); }
  bool IsOnline() override { return online; }
  void Advance(int64_t ms) {
    utc += ms;
    mono += ms;
  }
};

// The machine's own clock, whatever the stage's says.
inline int64_t MachineClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline void WriteText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// "yyyy-mm-dd hh:nn:ss" of local time, to Unix ms UTC, and back.
inline int64_t LocalToUtc(const std::string& text) {
  platform::DateTimeParts p;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour, &p.minute,
              &p.second);
  return platform::localToUtcMs(platform::partsToUnixMs(p));
}
inline std::string UtcToLocalText(int64_t utc) {
  platform::DateTimeParts p = platform::unixMsToParts(platform::utcToLocalMs(utc));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return text;
}

// A record read back.
struct Record {
  double dateTime = 0;
  std::string hostName, hostAddr, errorText;
  int32_t mode = 0, errorCode = 0, approximating = 0, diff = 0, reserved = 0;
  std::vector<uint8_t> bytes;
};

inline int32_t Int32At(const std::vector<uint8_t>& b, int at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
inline std::string TextAt(const std::vector<uint8_t>& b, int at, int size) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  return std::string(p, strnlen(p, size));
}

inline Record ReadRecord(const std::vector<uint8_t>& b) {
  namespace L = SyncResultLayout;
  Record r;
  r.bytes = b;
  if (b.size() != kSyncResultRecordSize) return r;
  std::memcpy(&r.dateTime, b.data(), 8);
  r.hostName = TextAt(b, L::HostName, L::HostNameSize);
  r.hostAddr = TextAt(b, L::HostAddr, L::HostAddrSize);
  r.mode = Int32At(b, L::Mode);
  r.errorCode = Int32At(b, L::ErrorCode);
  r.errorText = TextAt(b, L::ErrorText, L::ErrorTextSize);
  r.approximating = Int32At(b, L::Approximating);
  r.diff = Int32At(b, L::Diff);
  r.reserved = Int32At(b, L::Reserved);
  return r;
}

// A top-level window of a class on a thread of its own that keeps every WM_COPYDATA it
// gets. With pump false it never handles anything (a hung receiver).
class TestWindow {
 public:
  explicit TestWindow(const std::string& cls, bool pump = true) {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    thread_ = std::thread([&, cls, pump] {
      platform::winmsg::WindowEndpoint w(
          cls,
          [this](const platform::winmsg::Message& msg) -> intptr_t {
            std::lock_guard<std::mutex> lock(lock_);
            if (msg.msg == platform::winmsg::WM_COPYDATA) {
              copyDataIds_.push_back(msg.copyDataId);
              wParams_.push_back(msg.wParam);
              records_.push_back(msg.copyData);
            }
            cv_.notify_all();
            return 1;
          },
          platform::winmsg::WindowEndpoint::Delivery::Manual);
      {
        std::lock_guard<std::mutex> lock(m);
        open_ = w.isOpen();
        ready = true;
        cv.notify_all();
      }
      while (!stop_) {
        if (pump)
          w.pump(std::chrono::milliseconds(20));
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  ~TestWindow() {
    stop_ = true;
    thread_.join();
  }
  bool open() const { return open_; }
  std::vector<std::vector<uint8_t>> Records() {
    std::lock_guard<std::mutex> lock(lock_);
    return records_;
  }
  std::vector<uintptr_t> CopyDataIds() {
    std::lock_guard<std::mutex> lock(lock_);
    return copyDataIds_;
  }
  std::vector<uintptr_t> WParams() {
    std::lock_guard<std::mutex> lock(lock_);
    return wParams_;
  }
  // Waits until at least n records arrived.
  bool WaitRecords(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, timeout, [&] { return records_.size() >= n; });
  }
  // Waits for a record that satisfies pred; true when one came.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& r : records_)
        if (pred(ReadRecord(r))) return true;
      return false;
    });
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool open_ = false;
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<uintptr_t> copyDataIds_, wParams_;
};

}  // namespace synctest

#include "service/sync/ClientThread.h"
#include "settings/AKelvaneSettings.h"

namespace synctest {

// Settings a test changes while a client thread reads them.
class SettingsBox {
 public:
  SettingsBox() : current_(std::make_shared<TAKelvaneSettings>()) {}
  std::shared_ptr<const TAKelvaneSettings> Get() const {
    std::lock_guard<std::mutex> lock(lock_);
    return current_;
  }
  template <typename F>
  void Change(F f) {
    std::lock_guard<std::mutex> lock(lock_);
    auto next = std::make_shared<TAKelvaneSettings>(*current_);
    f(*next);
    current_ = next;
  }
  TKelvaneClientThread::TSettingsSource Source() {
    return [this] { return Get(); };
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const TAKelvaneSettings> current_;
};

// Everything a client thread reports: log entries as "level|service|host|topic|text" (a
// packet dump as its first line's place: "level|service|host|topic|<packet>") and results.
class Collector {
 public:
  void Bind(TKelvaneClientThread& t) {
    t.OnLog = [this](TKelvaneClientThread*, int Level, const std::string& Service,
                     const std::string& Host, const std::string& Topic, const std::string& Text) {
      Add(std::to_string(Level) + "|" + Service + "|" + Host + "|" + Topic + "|" + Text);
    };
    t.OnLogSntp = [this](TKelvaneClientThread*, int Level, const std::string& Service,
                         const std::string& Host, const std::string& Topic, const TASntpData&) {
      Add(std::to_string(Level) + "|" + Service + "|" + Host + "|" + Topic + "|<packet>");
    };
    t.OnDateTime = [this](TKelvaneClientThread*, const TKelvaneSyncResult& r) {
      std::lock_guard<std::mutex> lock(lock_);
      results_.push_back(r);
      cv_.notify_all();
    };
  }
  std::vector<std::string> Logs() {
    std::lock_guard<std::mutex> lock(lock_);
    return logs_;
  }
  std::vector<TKelvaneSyncResult> Results() {
    std::lock_guard<std::mutex> lock(lock_);
    return results_;
  }
  int CountLogs(const std::string& part) {
    int n = 0;
    for (const auto& l : Logs()) n += l.find(part) != std::string::npos;
    return n;
  }
  bool WaitResults(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, timeout, [&] { return results_.size() >= n; });
  }
  bool WaitLog(const std::string& part, int times, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(lock_);
    return cv_.wait_for(lock, timeout, [&] {
      int n = 0;
      for (const auto& l : logs_) n += l.find(part) != std::string::npos;
      return n >= times;
    });
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(lock_);
    logs_.push_back(line);
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<std::string> logs_;
  std::vector<TKelvaneSyncResult> results_;
};

}  // namespace synctest
