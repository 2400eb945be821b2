// Takes a picture of the panel's main window as a real X server shows it (run it under Xvfb
// with QT_QPA_PLATFORM=xcb), showing a synchronization result, optionally in another language
// or in one of the skins of the Skins folder; with --pages also of every page of the settings
// dialog, both pages of the server list, the Edit Host dialog and the About box, written
// beside OUT.png as OUT-settings-N.png, OUT-servers.png, OUT-servertests.png,
// OUT-edithost.png and OUT-about.png:
//   panel_screenshot OUT.png [--language FILE] [--skin NAME] [--pages] [--all-hidden]
// With --all-hidden a first panel is told to hide every part of its window and closed; the
// picture is of the panel started after it.
// Fails when a picture is blank, the language file did not change the captions or the skin
// is not one the Skin menu offers.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "panel/about/KVPanelAboutForm.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "panel/settingsform/KVPanelSettingsForm.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/clock/clock.h"
#include "tests/harness/harness.h"

namespace {

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return int(colours.size());
}

// A window as the X server shows it, written to path; false when blank or not written.
bool shoot(QWidget* window, const QString& path) {
  pump(500);
  QScreen* screen = window->screen();
  QPixmap shot = screen ? screen->grabWindow(window->winId()) : QPixmap();
  if (shot.isNull() || shot.width() < 100) shot = window->grab();
  const QImage image = shot.toImage();
  if (distinctColours(image) < 8) {
    std::fprintf(stderr, "panel_screenshot: %s is blank\n", qPrintable(path));
    return false;
  }
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "panel_screenshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("panel_screenshot: %s (%dx%d, platform %s)\n", qPrintable(path), image.width(),
              image.height(), qPrintable(QGuiApplication::platformName()));
  return true;
}

// The whole window on the screen, its OK button with it, at any scale; false, said on
// stderr, when it leaves the screen.
bool onScreen(QWidget* window, QPushButton* ok, const char* name) {
  const QRect room = window->screen() ? window->screen()->availableGeometry() : QRect();
  if (!room.isValid()) return true;
  if (room.contains(window->frameGeometry()) &&
      (!ok || room.contains(ok->mapToGlobal(QPoint(ok->width(), ok->height())))))
    return true;
  const QRect frame = window->frameGeometry();
  std::fprintf(stderr, "panel_screenshot: the %s (%dx%d at %d,%d) leaves the screen (%dx%d)\n",
               name, frame.width(), frame.height(), frame.x(), frame.y(), room.width(),
               room.height());
  return false;
}

// Every dialog of the panel, made and wired as the program makes them, page by page.
bool shootDialogs(TKelvanePanel& panel, const QString& base, const std::string& stageDir) {
  bool ok = true;
  TKVPanelSettingsForm settings(&panel);
  settings.Settings = &panel.Settings;
  settings.StringTable = panel.StringTable;
  settings.OnApplySettings = [](QObject*) { return true; };
  settings.Language->SetFileName(panel.Language->FileName());
  // Every dialog where it opens the first time, as the program opens it: nothing moves it.
  settings.show();
  pump(300);
  ok = onScreen(&settings, settings.OkBtn, "settings dialog") && ok;
  for (int page = 0; page < settings.PageControl->count(); ++page) {
    settings.ButtonsBar->setCurrentIndex(settings.ButtonsBarItems->index(page, 0));
    ok = shoot(&settings, base + QStringLiteral("-settings-%1.png").arg(page)) && ok;
  }
  settings.hide();

  std::filesystem::create_directories(stageDir + "/config");
  std::filesystem::copy_file(kvtest::sourceDir() + "/data/config/hosts.dat",
                             stageDir + "/config/hosts.dat",
                             std::filesystem::copy_options::overwrite_existing);
  TKVPanelEditHostForm editHost(&panel);
  TKVPanelHostForm hosts(&panel, panel.StringTable, &editHost);
  hosts.ProgramFolder = stageDir;
  hosts.Language->SetFileName(panel.Language->FileName());
  editHost.Language->SetFileName(panel.Language->FileName());
  hosts.show();
  pump(300);
  ok = onScreen(&hosts, hosts.OkBtn, "server list") && ok;
  ok = shoot(&hosts, base + QStringLiteral("-servers.png")) && ok;
  for (int i = 0; i < 4 && i < hosts.HostList->topLevelItemCount(); ++i)
    hosts.HostList->topLevelItem(i)->setSelected(true);
  hosts.TextAllBtnClick();
  hosts.StopBtnClick();  // results as the tests report them, none sent
  hosts.TestThreadSuccess(nullptr, 0, platform::unixMsToDateTime(platform::nowUtcMs()), 48);
  hosts.TestThreadError(nullptr, 1, QStringLiteral("Connection timed out"));
  hosts.TestThreadSuccess(nullptr, 2, platform::unixMsToDateTime(platform::nowUtcMs()), 1250);
  hosts.PageControl->setCurrentIndex(1);
  ok = shoot(&hosts, base + QStringLiteral("-servertests.png")) && ok;
  hosts.hide();

  editHost.show();
  pump(300);
  ok = onScreen(&editHost, editHost.OkBtn, "Edit Host dialog") && ok;
  editHost.NameEdit->setText(QStringLiteral("two words"));  // OK disabled, and why
  ok = shoot(&editHost, base + QStringLiteral("-edithost.png")) && ok;
  editHost.hide();

  TKVPanelAboutForm about(&panel);
  about.Language->SetFileName(panel.Language->FileName());
  about.show();
  pump(300);
  ok = onScreen(&about, about.OkBtn, "About box") && ok;
  ok = shoot(&about, base + QStringLiteral("-about.png")) && ok;
  about.hide();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  kvtest::Stage stage;  // the panel's registry and runtime folder stay in a temporary folder
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr,
                 "usage: panel_screenshot OUT.png [--language FILE] [--skin NAME] [--pages]\n");
    return 2;
  }
  const QString out = args[1];
  QString language, skin;
  bool pages = false, allHidden = false;
  for (int i = 2; i < args.size(); ++i) {
    if (args[i] == "--pages") pages = true;
    if (args[i] == "--all-hidden") allHidden = true;
    if (i + 1 >= args.size()) continue;
    if (args[i] == "--language")
      language = args[++i];
    else if (args[i] == "--skin")
      skin = args[++i];
  }

  if (allHidden) {
    TKelvanePanel first;
    if (!first.FormCreate({"KelvaneCfg"})) return 1;
    for (QAction* a : {first.ViewMenuItem, first.ViewToolbarItem, first.ViewStatusbarItem,
                       first.ViewLocalItem, first.ViewServerItem, first.ViewDiffItem})
      a->trigger();
    first.ExitRequested = true;
    first.close();
  }

  TKelvanePanel panel;
  if (!panel.FormCreate({"KelvaneCfg"})) {
    std::fprintf(stderr, "panel_screenshot: another panel holds the stage\n");
    return 1;
  }
  const QString englishCaption = panel.OptionBtn->text();
  if (!skin.isEmpty()) {
    if (!panel.Views->SkinMenu().Names.contains(skin)) {
      std::fprintf(stderr, "panel_screenshot: no skin %s in the Skin menu\n", qPrintable(skin));
      return 1;
    }
    panel.Views->SkinMenu().SetSkin(skin, -1);
    if (panel.SkinData->FileName().isEmpty()) {
      std::fprintf(stderr, "panel_screenshot: skin %s did not load\n", qPrintable(skin));
      return 1;
    }
  }
  if (!language.isEmpty()) {
    // As the Language menu does: the file beside the program by its id.
    panel.Views->LanguageMenu().SetLanguage(QFileInfo(language).completeBaseName(), -1);
    const bool english = QFileInfo(language).completeBaseName() == QLatin1String("00000409");
    if (!english && panel.OptionBtn->text() == englishCaption) {
      std::fprintf(stderr, "panel_screenshot: %s did not translate the window\n",
                   qPrintable(language));
      return 1;
    }
  }
  panel.StatusPanel1->setText(QStringLiteral("  ") + panel.StringTable->Values("SERVICE_STARTED"));
  // A result as the service reports one: a clock 65.25 s behind, set from an SNTP server;
  // the service runs, the Max. label stays unlit.
  panel.Settings.Flags.set(fSyncClock);
  panel.Display->ShowSyncStatus(QStringLiteral("ntp.example.org"), 0,
                                platform::unixMsToDateTime(platform::nowUtcMs()), 65250, false);
  panel.Display->SetLabelState(panel.ServerActiveLabel, true);
  panel.Display->LocalTimerTimer();
  // With the dialogs, the window where it opens the first time; else in the corner.
  if (!pages) panel.move(0, 0);
  panel.TrayIcon->ShowMainForm();
  pump(900);

  bool ok = onScreen(&panel, nullptr, "main window");
  ok = shoot(&panel, out) && ok;
  if (ok && pages) ok = shootDialogs(panel, out.chopped(4), stage.dir());
  panel.ExitRequested = true;
  panel.close();
  return ok ? 0 : 1;
}
