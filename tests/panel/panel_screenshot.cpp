// Takes a picture of the panel's main window as a real X server shows it (run it under Xvfb
// with QT_QPA_PLATFORM=xcb), showing a synchronization result, optionally in another language
// or in one of the skins of the Skins folder:
//   panel_screenshot OUT.png [--language FILE] [--skin NAME]
// Fails when the picture is blank, the language file did not change the captions or the skin
// is not one the Skin menu offers.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QToolButton>
#include <cstdio>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "panel/SkinPack.h"
#include "panel/main.h"
#include "platform/clock.h"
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

}  // namespace

int main(int argc, char** argv) {
  kvtest::Stage stage;  // the panel's registry and runtime folder stay in a temporary folder
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: panel_screenshot OUT.png [--language FILE] [--skin NAME]\n");
    return 2;
  }
  const QString out = args[1];
  QString language, skin;
  for (int i = 2; i + 1 < args.size(); i += 2) {
    if (args[i] == "--language") language = args[i + 1];
    if (args[i] == "--skin") skin = args[i + 1];
  }

  TKelvanePanel panel;
  if (!panel.FormCreate({"KelvaneCfg"})) {
    std::fprintf(stderr, "panel_screenshot: another panel holds the stage\n");
    return 1;
  }
  const QString englishCaption = panel.OptionBtn->text();
  if (!skin.isEmpty()) {
    if (!panel.SkinNames.contains(skin)) {
      std::fprintf(stderr, "panel_screenshot: no skin %s in the Skin menu\n", qPrintable(skin));
      return 1;
    }
    panel.SetSkin(skin, -1);
    if (panel.SkinData->FileName().isEmpty()) {
      std::fprintf(stderr, "panel_screenshot: skin %s did not load\n", qPrintable(skin));
      return 1;
    }
  }
  if (!language.isEmpty()) {
    panel.Language->SetFileName(language);
    if (panel.OptionBtn->text() == englishCaption) {
      std::fprintf(stderr, "panel_screenshot: %s did not translate the window\n",
                   qPrintable(language));
      return 1;
    }
  }
  panel.StatusPanel1->setText(QStringLiteral("  ") + panel.StringTable->Values("SERVICE_STARTED"));
  // A result as the service reports one: a clock 65.25 s behind, set from an SNTP server;
  // the service runs, the Max. label stays unlit.
  panel.Settings.Flags.set(fSyncClock);
  panel.ShowSyncStatus(QStringLiteral("ntp.example.org"), 0,
                       platform::unixMsToDateTime(platform::nowUtcMs()), 65250, false);
  panel.SetLabelState(panel.ServerActiveLabel, true);
  panel.LocalTimerTimer();
  panel.move(0, 0);
  panel.TrayIcon->ShowMainForm();
  pump(900);

  QScreen* screen = panel.screen();
  QPixmap shot = screen ? screen->grabWindow(panel.winId()) : QPixmap();
  if (shot.isNull() || shot.width() < 100) shot = panel.grab();
  const QImage image = shot.toImage();
  if (distinctColours(image) < 8) {
    std::fprintf(stderr, "panel_screenshot: the picture is blank\n");
    return 1;
  }
  if (!image.save(out, "PNG")) {
    std::fprintf(stderr, "panel_screenshot: cannot write %s\n", qPrintable(out));
    return 1;
  }
  std::printf("panel_screenshot: %s (%dx%d, platform %s)\n", qPrintable(out), image.width(),
              image.height(), qPrintable(QGuiApplication::platformName()));
  panel.ExitRequested = true;
  panel.close();
  return 0;
}
