// The About box, offscreen: what it shows, where its links lead, and the hidden switch of the
// service's debug mode in the registry.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "components/controls/AVersionInfoLabel.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "kelvane_version.h"
#include "panel/about/KVPanelAboutForm.h"
#include "panel/common/ProductWebsite.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "platform/core/paths.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/gui_keys.h"
#include "tests/harness/harness.h"
#include "tests/harness/machine_hive.h"

namespace {

void DoubleClick(QWidget* w, Qt::KeyboardModifiers modifiers) {
  const QPoint at(200, 330);
  QMouseEvent e(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                modifiers);
  QApplication::sendEvent(w, &e);
}

void Click(QWidget* w) {
  const QPoint at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

bool CreateSettingsKey() {
  platform::Registry reg(platform::Hive::LocalMachine);
  return reg.openKey(SettingsKey, true);
}

// The stored DebugLevel; -1 when there is none.
int StoredDebugLevel() {
  platform::Registry reg(platform::Hive::LocalMachine);
  if (!reg.openKeyReadOnly(SettingsKey) || !reg.valueExists("DebugLevel")) return -1;
  return reg.readInteger("DebugLevel");
}

}  // namespace

TEST(AboutBox, ShowsTheProgramsVersionInformationAndLinks) {
  kvtest::Stage stage;
  TKVPanelAboutForm about;
  std::vector<QUrl> opened;
  about.OpenUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  about.show();
  EXPECT_EQ(about.objectName(), "KVPanelAboutForm");
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.size(), QSize(400, 389));
  EXPECT_EQ(about.InfoLabel1->text(), "Kelvane");
  EXPECT_EQ(about.InfoLabel2->text(), KELVANE_VERSION);
  EXPECT_EQ(about.InfoLabel4->text(), KELVANE_VERSION);
  EXPECT_FALSE(about.InfoLabel5->text().isEmpty());
  EXPECT_EQ(about.InfoLabel1->Type(), vitProductName);
  EXPECT_EQ(about.InfoLabel5->Type(), vitCopyright);
  EXPECT_EQ(about.RightsLabel->text(), "All Rights Reserved");
  EXPECT_EQ(about.AboutImage->size(), QSize(400, 140));
  EXPECT_FALSE(about.DebugLabel->isVisible());  // no settings key, no debug mode

  Click(about.AboutImage);
  Click(about.WebLink);
  Click(about.MailLink);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].scheme(), "https");
  EXPECT_EQ(opened[1], opened[0]);
  EXPECT_EQ(opened[2], QUrl(QStringLiteral("mailto:") + QLatin1String(MakerMailAddress)));

  about.OkBtn->click();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

// The links are controls of the keyboard too: the box opens on OK, Tab goes to the web link,
// the mail link and back to OK, each link shows the focus with a frame, and Space or Enter
// opens it. A link nothing can open says so in a box on the About box, in its language.
TEST(AboutBox, TheLinksAreReachedByTabAndOpenByKey) {
  kvtest::Stage stage;
  for (const char* id : {"00000409", "00000407"}) {
    TKVPanelAboutForm about;
    about.Language->SetFileName(
        QString::fromStdString(kvtest::sourceDir() + "/data/Language/" + id + ".ini"));
    std::vector<QUrl> opened;
    bool canOpen = true;
    about.OpenUrl = [&](const QUrl& url) {
      opened.push_back(url);
      return canOpen;
    };
    ASSERT_TRUE(guikeys::activate(&about));
    ASSERT_EQ(QApplication::focusWidget(), about.OkBtn) << id;
    std::filesystem::create_directories(KV_ARTIFACTS_DIR);
    const struct {
      TALinkLabel* link;
      int key;
      QUrl url;
      const char* failure;
    } links[] = {
        {about.WebLink, Qt::Key_Space, QUrl(QString::fromLatin1(ProductWebsite)), "WEBSITE_FAILED"},
        {about.MailLink, Qt::Key_Return,
         QUrl(QStringLiteral("mailto:") + QLatin1String(MakerMailAddress)), "MAIL_FAILED"},
    };
    for (const auto& l : links) {
      const QImage plain = l.link->grab().toImage();
      guikeys::press(Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), l.link) << id;
      // One focus mark: OK is no default button now, which the style draws as focused.
      EXPECT_FALSE(about.OkBtn->isDefault()) << id;
      about.grab().save(QStringLiteral(KV_ARTIFACTS_DIR "/about-%1-%2.png")
                            .arg(QLatin1String(id), l.link->objectName()));
      EXPECT_NE(l.link->grab().toImage(), plain)
          << id << ": no focus frame on " << l.url.toString().toStdString();
      for (bool works : {true, false}) {
        canOpen = works;
        opened.clear();
        guikeys::press(l.key);
        ASSERT_EQ(opened.size(), 1u) << id;
        EXPECT_EQ(opened[0], l.url);
        EXPECT_TRUE(about.isVisible()) << id << ": the key closed the box";
        QMessageBox* box = nullptr;
        for (QMessageBox* b : about.findChildren<QMessageBox*>())
          if (b->isVisible()) box = b;
        if (works) {
          EXPECT_EQ(box, nullptr) << id;
          continue;
        }
        ASSERT_NE(box, nullptr) << id << ": " << l.url.toString().toStdString()
                                << " failed without a word";
        EXPECT_EQ(box->text(), about.StringTable->Values(QLatin1String(l.failure)));
        EXPECT_FALSE(box->text().isEmpty());
        box->close();
        QCoreApplication::processEvents();
        guikeys::activate(&about);
        l.link->setFocus(Qt::OtherFocusReason);
      }
    }
    guikeys::press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), about.OkBtn) << id;
    EXPECT_TRUE(about.OkBtn->isDefault()) << id;
    // Enter on OK still closes the box.
    guikeys::press(Qt::Key_Return);
    EXPECT_FALSE(about.isVisible()) << id;
  }
  // The texts are the language's own.
  TKVPanelAboutForm german;
  german.Language->SetFileName(
      QString::fromStdString(kvtest::sourceDir() + "/data/Language/00000407.ini"));
  EXPECT_TRUE(german.StringTable->Values("WEBSITE_FAILED").startsWith("Die Website"));
  EXPECT_TRUE(german.StringTable->Values("MAIL_FAILED").startsWith("Die E-Mail"));
}

// The box opens within the screen (also at 150 %, see the .Scaled test) and can be made
// smaller: its page scrolls, OK stays in view.
TEST(AboutBox, TheDialogFitsTheScreenAndShrinks) {
  kvtest::Stage stage;
  TKVPanelAboutForm about;
  about.show();
  QTest::qWait(50);
  const QRect room = about.screen()->availableGeometry();
  EXPECT_LE(about.width(), room.width());
  EXPECT_LE(about.height(), room.height());
  const QSize opened = about.size();
  about.resize(about.minimumSize());
  QTest::qWait(50);
  EXPECT_LT(about.width(), opened.width());
  EXPECT_LT(about.height(), opened.height());
  const QRect ok(about.OkBtn->mapTo(&about, QPoint(0, 0)), about.OkBtn->size());
  EXPECT_TRUE(about.rect().contains(ok));
  EXPECT_TRUE(about.AboutScroll->verticalScrollBar()->isVisible());
  // Scrolled down, the contact links come into view.
  about.AboutScroll->verticalScrollBar()->setValue(
      about.AboutScroll->verticalScrollBar()->maximum());
  const QPoint mail = about.MailLink->mapTo(about.AboutScroll->viewport(), QPoint(0, 0));
  EXPECT_TRUE(about.AboutScroll->viewport()->rect().contains(mail));
}

// Made as small as it goes, the box scrolls its page: a link that Tab reaches comes into view,
// so the focus is seen where it is, whichever way the page was scrolled.
TEST(AboutBox, ALinkReachedByTabIsScrolledIntoView) {
  kvtest::Stage stage;
  TKVPanelAboutForm about;
  ASSERT_TRUE(guikeys::activate(&about));
  about.resize(about.minimumSize());
  guikeys::pump(50);
  QScrollBar* bar = about.AboutScroll->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  const struct {
    const char* scrolled;
    int value;
  } starts[] = {{"at the top", 0}, {"at the bottom", -1}};
  for (const auto& start : starts) {
    about.OkBtn->setFocus(Qt::OtherFocusReason);
    bar->setValue(start.value < 0 ? bar->maximum() : start.value);
    guikeys::pump(20);
    for (TALinkLabel* link : {about.WebLink, about.MailLink}) {
      guikeys::press(Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), link) << start.scrolled;
      const QRect shown(link->mapTo(about.AboutScroll->viewport(), QPoint(0, 0)), link->size());
      EXPECT_TRUE(about.AboutScroll->viewport()->rect().contains(shown))
          << start.scrolled << ": " << link->objectName().toStdString() << " out of view";
    }
  }
}

TEST(AboutBox, ShiftCtrlDoubleClickTogglesTheServiceDebugMode) {
  kvtest::Stage stage;
  ASSERT_TRUE(CreateSettingsKey());
  TKVPanelAboutForm about;
  about.show();
  EXPECT_FALSE(about.DebugLabel->isVisible());
  // Each double click with its keys -> the stored value and the label after it.
  struct Step {
    Qt::KeyboardModifiers keys;
    int stored;
    bool shown;
  } steps[] = {
      {Qt::NoModifier, -1, false},
      {Qt::ShiftModifier, -1, false},
      {Qt::ControlModifier, -1, false},
      {Qt::ShiftModifier | Qt::ControlModifier, 1, true},
      {Qt::ControlModifier, 1, true},
      {Qt::ShiftModifier | Qt::ControlModifier, -1, false},
      {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, 1, true},
  };
  for (const Step& s : steps) {
    DoubleClick(&about, s.keys);
    EXPECT_EQ(StoredDebugLevel(), s.stored) << s.keys;
    EXPECT_EQ(about.DebugLabel->isVisible(), s.shown) << s.keys;
  }
}

TEST(AboutBox, AStoredDebugLevelShowsAndTheNextToggleDeletesIt) {
  kvtest::Stage stage;
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeInteger("DebugLevel", 5);
  }
  TKVPanelAboutForm about;
  about.show();
  EXPECT_TRUE(about.DebugLabel->isVisible());
  about.FormDblClick(Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(StoredDebugLevel(), -1);
  EXPECT_FALSE(about.DebugLabel->isVisible());
}

// A debug level stored as text is off, said in the settings' words for a wrong type; the
// next toggle turns the mode on with a number.
TEST(AboutBox, ADebugLevelOfAnotherTypeIsOffAndSaid) {
  kvtest::Stage stage;
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("DebugLevel", "1");
  }
  testing::internal::CaptureStderr();
  TKVPanelAboutForm about;
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string note = "'DebugLevel' in HKLM\\" + std::string(SettingsKey) +
                           " is stored as REG_SZ, not as REG_DWORD: its default is used";
  EXPECT_EQ(platform::englishTexts(about.Notes), std::vector<std::string>{note});
  EXPECT_NE(err.find("KelvaneCfg: " + note), std::string::npos) << err;
  about.show();
  EXPECT_FALSE(about.DebugLabel->isVisible());
  about.FormDblClick(Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(StoredDebugLevel(), 1);
  EXPECT_TRUE(about.DebugLabel->isVisible());
}

TEST(AboutBox, WithoutTheSettingsKeyTheToggleCreatesNothing) {
  kvtest::Stage stage;
  TKVPanelAboutForm about;
  about.show();
  about.FormDblClick(Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_FALSE(about.DebugLabel->isVisible());
  platform::Registry reg(platform::Hive::LocalMachine);
  EXPECT_FALSE(reg.keyExists(SettingsKey));
}

// A toggle the hive refuses is said with the hive's reason; the label keeps what is stored.
TEST(AboutBox, ARefusedToggleIsSaid) {
  kvtest::Stage stage;
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
  }
  ASSERT_EQ(
      kvtest::RunOnMachineHive(
          "CREATE TRIGGER refused BEFORE INSERT ON vals BEGIN SELECT RAISE(ABORT, 'no'); END;"),
      SQLITE_OK);
  TKVPanelAboutForm about;
  about.show();
  about.FormDblClick(Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_FALSE(about.DebugLabel->isVisible());
  EXPECT_EQ(StoredDebugLevel(), -1);
  const auto boxes = about.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  const QString text = boxes[0]->text();
  EXPECT_TRUE(text.startsWith("The debug mode could not be changed: ")) << text.toStdString();
  EXPECT_TRUE(text.contains("constraint failed")) << text.toStdString();
}

TEST(AboutBox, ShippedLanguageFilesTranslateIt) {
  kvtest::Stage stage;
  TKVPanelAboutForm about;
  about.Language->SetFileName(
      QString::fromStdString(kvtest::sourceDir() + "/data/Language/00000407.ini"));
  EXPECT_EQ(about.RightsLabel->text(), "Alle Rechte vorbehalten");
  // The version texts are the program's own, never a language file's.
  EXPECT_EQ(about.InfoLabel1->text(), "Kelvane");
  EXPECT_EQ(about.InfoLabel4->text(), KELVANE_VERSION);
}

TEST(AboutBox, Screenshot) {
  kvtest::Stage stage;
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeInteger("DebugLevel", 1);
  }
  TKVPanelAboutForm about;
  about.show();
  const QString dir = QStringLiteral(KV_ARTIFACTS_DIR);
  std::filesystem::create_directories(dir.toStdString());
  EXPECT_TRUE(about.grab().save(dir + QStringLiteral("/about.png")));
}
