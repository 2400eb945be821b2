// The window saver: the placement written when the form closes and read when it is first
// shown, the screen's limits on what is read, a maximized or minimized form, a new registry
// path at run time, the first-start rules, and the values the options select.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <map>
#include <memory>

#include "components/controls/AWindowSaver.h"
#include "platform/registry/registry.h"
#include "tests/harness/harness.h"

namespace {

// Registry path under the current user; the saver writes its values in the "Window" subkey beneath
// it, where stored() and store() look.
const char kPath[] = "Software\\KelvaneTest";

// Reads every value under the key as an integer; a key that will not open gives an empty map.
std::map<std::string, int> stored(const std::string& key = std::string(kPath) + "\\Window") {
  std::map<std::string, int> out;
  platform::Registry reg(platform::Hive::CurrentUser);
  if (!reg.openKeyReadOnly(key)) return out;
  for (const std::string& n : reg.valueNames()) out[n] = reg.readInteger(n);
  return out;
}

// Deletes the key first, so each call leaves only the listed values stored.
void store(std::initializer_list<std::pair<const char*, int>> values,
           const std::string& key = std::string(kPath) + "\\Window") {
  platform::Registry reg(platform::Hive::CurrentUser);
  reg.deleteKey(key);
  ASSERT_TRUE(reg.openKey(key, true));
  for (const auto& [name, v] : values) reg.writeInteger(name, v);
}

QSize screen() {
  return QGuiApplication::primaryScreen()->geometry().size();
}

// A widget with a saver created on it and pointed at the given path.
struct Form {
  std::unique_ptr<QWidget> w{new QWidget};
  TAWindowSaver* saver;
  explicit Form(const char* path = kPath) {
    saver = new TAWindowSaver(w.get());
    saver->SetRegistryPath(path);
  }
};

// Closing writes the form's position, size and state 0; a second form with the same path is shown
// at what was written.
TEST(WindowSaver, SavedOnCloseAndRestoredOnFirstShow) {
  kvtest::Stage stage;
  {
    Form f;
    f.w->show();
    f.w->move(30, 40);
    f.w->resize(300, 200);
    f.w->close();
  }
  EXPECT_EQ(stored(),
            (std::map<std::string, int>{
                {"Left", 30}, {"Top", 40}, {"Width", 300}, {"Height", 200}, {"State", 0}}));
  Form g;
  g.w->show();
  EXPECT_EQ(g.w->pos(), QPoint(30, 40));
  EXPECT_EQ(g.w->size(), QSize(300, 200));

  // Maximized: the state changes, the normal bounds stored before stay.
  g.w->showMaximized();
  // Closing while maximized writes State 2 but keeps the width of 300 written by the earlier
  // normal close.
  g.w->close();
  EXPECT_EQ(stored()["State"], 2);
  EXPECT_EQ(stored()["Width"], 300);
  // Minimized: nothing is written.
  store({{"Left", 1}});
  // The key holds only Left = 1, and closing while minimized leaves it so.
  g.w->showMinimized();
  g.w->close();
  EXPECT_EQ(stored(), (std::map<std::string, int>{{"Left", 1}}));
}

// Each case starts from a form at (5, 6) sized 100 x 50. A Left that is not applied keeps 5, while
// a missing Left reads as 0, as in the top-only case. The width is cut to screen width - left =
// 280. 0x102 is taken as state 2, which maximizes.
TEST(WindowSaver, WhatIsReadIsKeptOnTheScreen) {
  kvtest::Stage stage;
  const QSize s = screen();
  struct {
    const char* what;
    std::initializer_list<std::pair<const char*, int>> values;
    QRect expected;  // from a form at (5, 6) sized 100 x 50
    bool maximized;
  } cases[] = {
      {"a negative left is not applied",
       {{"Left", -20}, {"Top", 10}},
       QRect(5, 10, 100, 50),
       false},
      {"a width past the screen's edge is cut",
       {{"Left", s.width() - 280}, {"Top", 0}, {"Width", 600}, {"Height", 40}},
       QRect(s.width() - 280, 0, 280, 40),
       false},
      {"left and top only: shown normally", {{"Left", 7}, {"Top", 8}}, QRect(7, 8, 100, 50), false},
      {"a top beyond the screen is not applied",
       {{"Top", s.height()}},
       QRect(0, 6, 100, 50),
       false},
      {"state 2 maximizes", {{"Left", 9}, {"State", 0x102}}, QRect(9, 0, 100, 50), true},
  };
  for (const auto& c : cases) {
    store(c.values);
    QWidget w;
    w.move(5, 6);
    w.resize(100, 50);
    auto* saver = new TAWindowSaver(&w);
    // With AutoSave off, destroying the form between cases writes nothing back over the next
    // case's values.
    saver->AutoSave = false;
    saver->SetRegistryPath(kPath);
    w.show();
    EXPECT_EQ(w.isMaximized(), c.maximized) << c.what;
    // A maximized form's position and size are not compared.
    if (!c.maximized) {
      EXPECT_EQ(w.pos(), c.expected.topLeft()) << c.what;
      EXPECT_EQ(w.size(), c.expected.size()) << c.what;
    }
  }
}

// A value stored as another type than a number counts as not stored, and is said in the
// settings' words; the rest is applied.
TEST(WindowSaver, AValueOfAnotherTypeIsSaidAndPassedOver) {
  // Left is stored as a string and State as binary, so each is reported in Notes and treated as
  // not stored, while Top and Width are applied.
  kvtest::Stage stage;
  store({{"Top", 30}, {"Width", 240}});
  {
    platform::Registry reg(platform::Hive::CurrentUser);
    ASSERT_TRUE(reg.openKey(std::string(kPath) + "\\Window", false));
    reg.writeString("Left", "70");
    const uint8_t state[8] = {};
    reg.writeBinary("State", state, sizeof state);
  }
  QWidget w;
  w.move(5, 6);
  w.resize(100, 50);
  auto* saver = new TAWindowSaver(&w);
  saver->AutoSave = false;
  saver->SetRegistryPath(kPath);
  EXPECT_EQ(platform::englishTexts(saver->Notes),
            (std::vector<std::string>{
                "'Left' in HKCU\\" + std::string(kPath) +
                    "\\Window is stored as REG_SZ, not as REG_DWORD: its default is used",
                "'State' in HKCU\\" + std::string(kPath) +
                    "\\Window is stored as 8-byte REG_BINARY, not as REG_DWORD: its default is "
                    "used"}));
  EXPECT_EQ(w.pos(), QPoint(0, 30));  // a left not stored is 0, as when it is missing
  EXPECT_EQ(w.width(), 240);
}

// Setting a new path on a form already shown reads it at once and moves and sizes the form.
TEST(WindowSaver, NewPathMovesTheFormAtOnce) {
  kvtest::Stage stage;
  store({{"Left", 11}, {"Top", 12}, {"Width", 210}, {"Height", 120}}, "Software\\Other\\Window");
  Form f;
  f.w->show();
  f.saver->SetRegistryPath("Software\\Other");
  EXPECT_EQ(f.w->pos(), QPoint(11, 12));
  EXPECT_EQ(f.w->size(), QSize(210, 120));
}

// For 1024 x 768, the form is 819 x 614 centred, at (1024 - 819) / 2 = 102. For 640 x 480 it
// leaves 20 on each side. For 3000 x 2000 it stays at 1280 x 960, centred at (860, 520).
TEST(WindowSaver, FirstStartRules) {
  const TAWindowInitOptions defaults;
  struct {
    QSize screen;
    QRect bounds;
  } cases[] = {
      {QSize(1024, 768), QRect(102, 77, 819, 614)},
      {QSize(640, 480), QRect(20, 20, 600, 440)},
      {QSize(3000, 2000), QRect(860, 520, 1280, 960)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TAWindowSaver::InitialBounds(c.screen, defaults), c.bounds) << c.screen.width();
  // These options give half the screen, centred: 320 x 240 at (160, 120) on 640 x 480.
  TAWindowInitOptions free{50, 0, 0, 0, 0};
  EXPECT_EQ(TAWindowSaver::InitialBounds(QSize(640, 480), free), QRect(160, 120, 320, 240));

  kvtest::Stage stage;
  QWidget w;
  w.resize(10, 10);
  auto* saver = new TAWindowSaver(&w);
  // With AutoInit set and nothing stored, setting the path places the form by the first-start
  // rules.
  saver->AutoInit = true;
  saver->SetRegistryPath(kPath);  // nothing stored: the rules place the form
  const QRect expected = TAWindowSaver::InitialBounds(screen(), defaults);
  EXPECT_EQ(QRect(w.pos(), w.size()), expected);
  // A scale of 1 makes Restore leave the 10 x 10 size untouched.
  saver->InitOptions.Scale = 1;
  w.resize(10, 10);
  saver->Restore();
  EXPECT_EQ(w.size(), QSize(10, 10)) << "a scale of 1 disables the rules";
}

TEST(WindowSaver, OptionsRootsAndDisabledPaths) {
  kvtest::Stage stage;
  {
    Form f;
    // Only the options switched off are left unwritten; Left is still saved.
    f.saver->SaveOptions.Width = false;
    f.saver->SaveOptions.WindowState = false;
    f.w->show();
    f.w->move(3, 4);
    f.w->close();
  }
  EXPECT_EQ(stored().count("Width"), 0u);
  EXPECT_EQ(stored().count("State"), 0u);
  EXPECT_EQ(stored()["Left"], 3);
  {
    Form f("");  // no path: neither saved nor restored
    f.w->show();
    f.w->close();
  }
  {
    QWidget w;
    auto* saver = new TAWindowSaver(&w);
    saver->RootKey = rktUsers;  // no such root here: nothing read or written
    saver->SetRegistryPath("Software\\Users");
    w.show();
    w.close();
    EXPECT_TRUE(stored("Software\\Users\\Window").empty());
    // Saving under the classes root writes beneath "Software\Classes" of the local machine hive.
    saver->RootKey = rktClassesRoot;
    saver->Save();
    platform::Registry reg(platform::Hive::LocalMachine);
    EXPECT_TRUE(reg.keyExists("Software\\Classes\\Software\\Users\\Window"));
  }
}

}  // namespace
