#pragma once
// What the panel's behaviour tests share: a started panel on its own stage with a
// notification window on a test clock and a player that only writes down what it is asked to
// play, result records built byte by byte, and sending them the way the service does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocumentFragment>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "panel/mainwindow/KelvanePanel.h"
#include "panel/mainwindow/SoundPlayer.h"
#include "panel/popup/KVPanelPopupForm.h"
#include "platform/winmsg/winmsg.h"
#include "tests/harness/harness.h"

// Failures print the texts themselves.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace paneltest {

// What a tooltip shows: Qt takes a text that looks like markup for rich text.
inline QString shownToolTip(const QString& tip) {
  return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

inline bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Records what it is asked to play, and answers as a player would for a file that plays, or
// with the fault it is given.
class FakePlayer : public TKVSoundPlayer {
 public:
  explicit FakePlayer(std::vector<QString>* played, const char* fault = nullptr)
      : played_(played), fault_(fault) {}
  const char* Play(const QString& fileName) override {
    played_->push_back(fileName);
    return fault_;
  }

 private:
  std::vector<QString>* played_;
  const char* fault_;
};

// One result record as the service lays it out.
struct Record {
  double dateTime = 0;
  std::string hostName = "ntp.example.org";
  std::string hostAddr = "192.0.2.7";
  int32_t mode = 0;
  int32_t errorCode = 0;
  std::string errorText;
  int32_t approximating = 0;
  int32_t diff = 0;

  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> r(504, 0);
    auto putInt = [&](std::size_t at, uint64_t v, int n) {
      for (int i = 0; i < n; ++i) r[at + i] = uint8_t(v >> (8 * i));
    };
    auto putText = [&](std::size_t at, std::size_t size, const std::string& s) {
      std::memcpy(&r[at], s.data(), std::min(s.size(), size));
    };
    putInt(0, std::bit_cast<uint64_t>(dateTime), 8);
    putText(8, 200, hostName);
    putText(208, 20, hostAddr);
    putInt(228, uint32_t(mode), 4);
    putInt(232, uint32_t(errorCode), 4);
    putText(236, 256, errorText);
    putInt(492, uint32_t(approximating), 4);
    putInt(496, uint32_t(diff), 4);
    return r;
  }
};

class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    popup = std::make_unique<TKVPanelPopupForm>();
    popup->Clock = [this] { return clockMs; };
    panel = std::make_unique<TKelvanePanel>();
    panel->SoundPlayer = std::make_unique<FakePlayer>(&played);
    panel->OpenUrl = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
    panel->StartProgram = [this](const QString& program) {
      started.push_back(program);
      return true;
    };
  }
  void TearDown() override {
    if (panel) {
      panel->ExitRequested = true;
      panel->close();
    }
    panel.reset();
    popup.reset();
  }
  bool start() { return panel->FormCreate({"KelvaneCfg"}); }

  // Sends data with WM_COPYDATA from another thread, as the service does, while this thread
  // runs the event loop that delivers it.
  bool send(const std::vector<uint8_t>& data, uintptr_t dwData = 0) {
    const auto window = platform::winmsg::findWindow(PanelWindowClass);
    if (!window) return false;
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread sender([&] {
      ok = platform::winmsg::sendCopyData(*window, 0, dwData, data.data(), data.size());
      done = true;
    });
    waitFor([&] { return done.load(); }, 10000);
    sender.join();
    return ok;
  }
  bool send(const Record& r) { return send(r.bytes()); }

  // The notification window shows now (and is put away for the next step).
  bool takePopup(QString* text = nullptr, QColor* colour = nullptr) {
    if (!popup->isVisible()) return false;
    if (text) *text = popup->StatusLabel->text();
    if (colour) *colour = popup->StatusLabel->FontColor;
    popup->hide();
    return true;
  }

  bool lit(QLabel* label) const {
    return TKelvanePanelDisplay::LabelColour(label) == panel->LocalPanel->SkinTextColor();
  }
  bool dim(QLabel* label) const {
    return TKelvanePanelDisplay::LabelColour(label) == panel->Display->DimColour;
  }

  kvtest::Stage stage;
  qint64 clockMs = 0;
  std::unique_ptr<TKVPanelPopupForm> popup;
  std::unique_ptr<TKelvanePanel> panel;
  std::vector<QString> played;
  std::vector<QUrl> opened;
  std::vector<QString> started;
};

}  // namespace paneltest
