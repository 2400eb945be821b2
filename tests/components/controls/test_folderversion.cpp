// The folder dialog (start folder, cancel, choice, special folders) and the version label
// (the program's own compiled-in version information, other files, the language fields).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "components/controls/AFolderDialog.h"
#include "components/controls/AVersionInfoLabel.h"
#include "kelvane_version.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "tests/harness/harness.h"

namespace {

// Acts on the browser once it shows.
class OnBrowser {
 public:
  // Polls every 10 ms for a visible QFileDialog that is the active modal widget, then runs the
  // action on it once. It must be built before Execute, so the timer is already running when the
  // dialog's own modal loop starts; that loop delivers the timer's ticks.
  explicit OnBrowser(std::function<void(QFileDialog*)> act) : act_(act) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // Ticks before the dialog shows, or while another modal widget is active, find no file
      // dialog (qobject_cast gives null) and are ignored.
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      // The timer stops before the action runs, so an accept or reject that spins the event loop
      // again cannot start the action a second time.
      timer_.stop();
      seen_ = true;
      act_(d);
    });
    timer_.start(10);
  }
  // Tells a dialog that never opened apart from one whose action had no effect.
  bool seen() const { return seen_; }

 private:
  std::function<void(QFileDialog*)> act_;
  // The connection's sender is this member, so the polling ends when the OnBrowser leaves its
  // block.
  QTimer timer_;
  bool seen_ = false;
};

// A home of its own, so the special folders are the test's.
struct Home {
  // Declared before home, because members are initialised in declaration order and home's
  // initialiser calls stage.dir().
  kvtest::Stage stage;
  QString home = QString::fromStdString(stage.dir()) + "/home/tester";
  Home() {
    QDir().mkpath(home);
    // The XDG variables below point under the same home, so the special folders derived from them
    // fall inside the test's stage directory.
    setenv("HOME", home.toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8().constData(), 1);
  }
  // Creates the folder, with any missing parents, under the stage directory rather than under
  // home, so its name is not a special folder's path.
  QString dir(const QString& name) const {
    const QString path = QString::fromStdString(stage.dir()) + "/" + name;
    QDir().mkpath(path);
    return path;
  }
};

TEST(FolderDialog, DefaultsOfTheComponent) {
  TAFolderDialog d;
  EXPECT_EQ(d.RootID, CSIDL_DESKTOP);
  for (TAFolderDialogFlag f : {fdf_BrowseForComputer, fdf_NewDialogStyle, fdf_ReturnOnlyFSDirs,
                               fdf_Shareable, fdf_StatusText, fdf_UAHint})
    EXPECT_TRUE(d.Flags.test(f)) << int(f);
  // With six flags tested and a count of six, no other flag is set.
  EXPECT_EQ(d.Flags.count(), 6u);
  EXPECT_EQ(d.FolderID(), 0);
  EXPECT_TRUE(d.FolderDesc().isEmpty());
  EXPECT_EQ(SpecialFolderTable.size(), 50u);
  EXPECT_EQ(SpecialFolderTable.front(), CSIDL_DRIVES);
  EXPECT_EQ(SpecialFolderTable.back(), CSIDL_WINDOWS);
}

TEST(FolderDialog, OpensOnTheFolderGivenAndForgetsItOnCancel) {
  Home h;
  const QString start = h.dir("start");
  const QString chosen = h.dir("chosen");
  TAFolderDialog d;
  d.Title = "Log directory";
  d.FolderName = start;
  {
    QString openedOn, title;
    // Records where the browser opened and its title, then moves it to another folder and accepts.
    // accept is called through the QDialog base, where it is public; the virtual call still
    // reaches the file dialog's own accept.
    OnBrowser choose([&](QFileDialog* b) {
      openedOn = b->directory().absolutePath();
      title = b->windowTitle();
      b->setDirectory(chosen);
      static_cast<QDialog*>(b)->accept();
    });
    EXPECT_TRUE(d.Execute());
    EXPECT_TRUE(choose.seen());
    EXPECT_EQ(openedOn, QDir(start).absolutePath());
    EXPECT_EQ(title, "Log directory");
    // The choice replaces FolderName; the description is the last path part, and "chosen" names no
    // special folder, so the ID stays 0.
    EXPECT_EQ(d.FolderName, chosen);
    EXPECT_EQ(d.FolderDesc(), "chosen");
    EXPECT_EQ(d.FolderID(), 0);
  }
  // Set again so the cancel below is seen to clear it.
  d.FolderName = start;
  {
    OnBrowser cancel([](QFileDialog* b) { b->reject(); });
    EXPECT_FALSE(d.Execute());
    EXPECT_TRUE(cancel.seen());
    // Cancelling empties FolderName but leaves FolderDesc as it was.
    EXPECT_TRUE(d.FolderName.isEmpty());
    EXPECT_EQ(d.FolderDesc(), "chosen");  // the last choice's name stays
  }
  // Without a folder the browser starts in the root folder asked for.
  const QString music = h.home + "/Music";
  QDir().mkpath(music);
  d.FolderName.clear();
  // With FolderName empty, RootID alone decides the start, here HOME/Music, which exists because
  // of the mkpath above.
  d.RootID = CSIDL_MYMUSIC;
  {
    QString openedOn;
    OnBrowser cancel([&](QFileDialog* b) {
      openedOn = b->directory().absolutePath();
      b->reject();
    });
    d.Execute();
    EXPECT_EQ(openedOn, QDir(music).absolutePath());
  }
}

// A folder whose name is that of a special folder stands for it, wherever it is.
TEST(FolderDialog, SpecialFolders) {
  Home h;
  const QString elsewhere = h.dir("elsewhere/Music");
  TAFolderDialog d;
  {
    OnBrowser choose([&](QFileDialog* b) {
      b->setDirectory(elsewhere);
      static_cast<QDialog*>(b)->accept();
    });
    // The checks after this block need a completed choice, so a failed Execute stops the test.
    ASSERT_TRUE(d.Execute());
  }
  EXPECT_EQ(d.FolderName, elsewhere);
  EXPECT_EQ(d.FolderDesc(), "Music");
  // The ID follows from the last path part alone, although this folder lies outside HOME.
  EXPECT_EQ(d.FolderID(), CSIDL_MYMUSIC);

  struct Case {
    const char* name;
    int id;
  };
  // Matching ignores case ("music"). "tester" is the home folder's own name, and ".config" is the
  // name of XDG_CONFIG_HOME. An empty or unknown name gives 0.
  const Case cases[] = {
      {"Music", CSIDL_MYMUSIC},         {"music", CSIDL_MYMUSIC},
      {"Documents", CSIDL_PERSONAL},    {"Pictures", CSIDL_MYPICTURES},
      {"Videos", CSIDL_MYVIDEO},        {"tester", CSIDL_PROFILE},
      {".config", CSIDL_APPDATA},       {"autostart", CSIDL_STARTUP},
      {".cache", CSIDL_INTERNET_CACHE}, {"Desktop", CSIDL_DESKTOP},
      {"Nothing Special", 0},           {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TAFolderDialog::FindSpecialFolder(QString::fromUtf8(c.name)), c.id) << c.name;
  EXPECT_EQ(TAFolderDialog::SpecialFolderPath(CSIDL_PROFILE), h.home);
  // A special folder with no directory gives an empty path.
  EXPECT_TRUE(TAFolderDialog::SpecialFolderPath(CSIDL_PRINTERS).isEmpty());
  EXPECT_EQ(TAFolderDialog::DisplayName("/"), "/");
  // A trailing slash is ignored; the root alone keeps "/".
  EXPECT_EQ(TAFolderDialog::DisplayName("/a/b/"), "b");
}

TEST(VersionLabel, ShowsTheProgramsOwnFields) {
  kvtest::Stage stage;
  TAVersionInfoLabel label;
  EXPECT_EQ(label.FileName(), QString::fromStdString(platform::programPath()));
  EXPECT_EQ(label.Type(), vitCompany);
  EXPECT_EQ(label.text(), "Kelvane");
  struct Case {
    TAVersionInfoType type;
    QString text;
  };
  // The internal name is the test program's own, and trademarks and comments are empty. The
  // language field falls back to the code while no layout name exists.
  const Case cases[] = {
      {vitCompany, "Kelvane"},
      {vitInternalName, "test_folderversion"},
      {vitDescription, "Kelvane"},
      {vitFileVersion, KELVANE_VERSION},
      {vitCopyright, "Copyright (C) Kelvane"},
      {vitTrademarks, ""},
      {vitProductName, "Kelvane"},
      {vitProductVersion, KELVANE_VERSION},
      {vitComments, ""},
      {vitLanguageCode, "0409"},
      {vitLanguage, "0409"},  // the system names no keyboard layout for it
  };
  // text() and Value() must agree for every type.
  for (const Case& c : cases) {
    label.SetType(c.type);
    EXPECT_EQ(label.text(), c.text) << int(c.type);
    EXPECT_EQ(label.Value(), c.text) << int(c.type);
  }
  // Where the system names the language, that name shows.
  {
    // The block closes the registry before the label reads the value written here.
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(
        reg.openKey("System\\CurrentControlSet\\Control\\Keyboard Layouts\\00000409", true));
    reg.writeString("Layout Text", "US");
  }
  // The type is already vitLanguage, yet the text changes, so setting a type rereads its field.
  label.SetType(vitLanguage);
  EXPECT_EQ(label.text(), "US");
  // The type is a property a form sets by name.
  label.setProperty("Type", int(vitFileVersion));
  EXPECT_EQ(label.text(), KELVANE_VERSION);
}

TEST(VersionLabel, OtherFilesShowNothing) {
  TAVersionInfoLabel label;
  label.SetType(vitFileVersion);
  ASSERT_EQ(label.text(), KELVANE_VERSION);
  // A file without this program's compiled-in information shows empty text; so does a file that
  // does not exist.
  label.SetFileName("/bin/sh");
  EXPECT_EQ(label.text(), "");
  label.SetFileName("/no/such/program");
  EXPECT_EQ(label.text(), "");
  label.SetType(vitLanguageCode);
  EXPECT_EQ(label.text(), "");
  // An empty name is the program itself again.
  label.SetFileName("");
  EXPECT_EQ(label.GetLabelText(), "0409");
  EXPECT_EQ(label.FileName(), QString::fromStdString(platform::programPath()));
}

}  // namespace
