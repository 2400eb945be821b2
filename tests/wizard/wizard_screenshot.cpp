// Takes a picture of every page of the wizard as a real X server shows it (run it under Xvfb
// with QT_QPA_PLATFORM=xcb): OUTDIR/wizard-<page>.png, and the last page after a finish that
// could not start the service (wizard-final-failed.png) and the time-server page in German
// (wizard-host-de.png), and every page in German (wizard-de-<page>.png). Fails when a picture
// is blank.
//   wizard_screenshot OUTDIR
// With --small-screen (run it on a small screen at a large scale, under a window manager) it
// takes the window as it opens the first time on every page, in English and German
// (wizard-small[-de]-<page>.png), made as small as it goes (wizard-small[-de]-shrunk.png) and as
// large as the screen (wizard-small[-de]-large.png), and fails when the window's frame or one
// of its buttons leaves the screen, or where it opens its pages scroll or a text is cut.
//   wizard_screenshot OUTDIR --small-screen
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTreeWidget>
#include <cstdio>

#include "tests/harness/gui_texts.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"

namespace {

int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return int(colours.size());
}

bool shoot(TWizardForm& form, const QString& path) {
  wiztest::pump(400);
  QScreen* screen = form.screen();
  QPixmap shot = screen ? screen->grabWindow(form.winId()) : QPixmap();
  if (shot.isNull() || shot.width() < 100) shot = form.grab();
  const QImage image = shot.toImage();
  if (distinctColours(image) < 8) {
    std::fprintf(stderr, "wizard_screenshot: %s is blank\n", qPrintable(path));
    return false;
  }
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "wizard_screenshot: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("wizard_screenshot: %s (%dx%d, platform %s)\n", qPrintable(path), image.width(),
              image.height(), qPrintable(QGuiApplication::platformName()));
  return true;
}

// The window and every button it shows inside the screen's room.
bool onScreen(TWizardForm& form, const QString& where) {
  const QRect room = form.screen() ? form.screen()->availableGeometry() : QRect();
  if (!room.isValid()) return true;
  bool ok = room.contains(form.frameGeometry());
  for (QPushButton* b : {form.BackBtn, form.NextBtn, form.CancelBtn, form.ExitBtn}) {
    if (!b->isVisible()) continue;
    const QRect at(b->mapToGlobal(QPoint(0, 0)), b->size());
    if (!room.contains(at) || !form.geometry().contains(at)) {
      std::fprintf(stderr, "wizard_screenshot: %s: %s leaves the window or the screen\n",
                   qPrintable(where), qPrintable(b->objectName()));
      ok = false;
    }
  }
  if (!room.contains(form.frameGeometry()))
    std::fprintf(stderr, "wizard_screenshot: %s: the window (%dx%d) leaves the screen (%dx%d)\n",
                 qPrintable(where), form.frameGeometry().width(), form.frameGeometry().height(),
                 room.width(), room.height());
  return ok;
}

// The window as a user opens it the first time, in a language ("" for English, "-de"):
// inside the screen, frame and buttons included, its pages whole without scrolling, no text
// cut; then made as small as it goes and as large as the screen.
int smallScreen(TWizardForm& form, const QString& out, const QString& language) {
  const char* names[] = {"welcome", "network", "source", "host", "tray", "server", "final"};
  const QRect room = form.screen()->availableGeometry();
  // Nothing moves it before its first showing.
  form.show();
  wiztest::pump(300);
  std::printf("wizard_screenshot: opened at %d,%d %dx%d (frame %d,%d %dx%d) on %d,%d %dx%d\n",
              form.x(), form.y(), form.width(), form.height(), form.frameGeometry().x(),
              form.frameGeometry().y(), form.frameGeometry().width(), form.frameGeometry().height(),
              room.x(), room.y(), room.width(), room.height());
  bool ok = onScreen(form, QStringLiteral("opened") + language);
  for (int page = 0; page < 7; ++page) {
    form.Wizard->setCurrentIndex(page);
    if (page == TWizardForm::HostPage && form.HostTab->HostList->topLevelItemCount() > 2)
      form.HostTab->HostList->topLevelItem(2)->setSelected(true);
    form.EnableControls();
    const QString path =
        out + QStringLiteral("/wizard-small%1-%2.png").arg(language, QLatin1String(names[page]));
    ok = shoot(form, path) && onScreen(form, path) && ok;
    // Where the screen has room for the pages, they show whole.
    if (form.PageScroll->horizontalScrollBar()->isVisible() ||
        form.PageScroll->verticalScrollBar()->isVisible()) {
      std::fprintf(stderr, "wizard_screenshot: %s: the pages scroll in a window of %dx%d\n",
                   qPrintable(path), form.width(), form.height());
      ok = false;
    }
    for (const QString& c : guitexts::cutTexts(&form)) {
      std::fprintf(stderr, "wizard_screenshot: %s: cut: %s\n", qPrintable(path), qPrintable(c));
      ok = false;
    }
  }
  form.Wizard->setCurrentIndex(TWizardForm::HostPage);
  form.EnableControls();
  form.resize(form.minimumSize());
  ok = shoot(form, out + QStringLiteral("/wizard-small%1-shrunk.png").arg(language)) &&
       onScreen(form, QStringLiteral("shrunk") + language) && ok;
  const QSize frame = form.frameGeometry().size() - form.geometry().size();
  form.resize(room.size() - frame);
  ok = shoot(form, out + QStringLiteral("/wizard-small%1-large.png").arg(language)) &&
       onScreen(form, QStringLiteral("large") + language) && ok;
  form.close();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  kvtest::Stage stage;
  // Nothing but this stage's built-in service control is touched.
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: wizard_screenshot OUTDIR\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  std::filesystem::create_directories(out.toStdString());
  const std::string install = wiztest::makeInstallDir(stage, true);

  auto form = wiztest::startWizard(install);
  form->AskCancel = [](const QString&, const QString&) { return true; };
  if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("--small-screen")) {
    int failed = smallScreen(*form, out, QString());
    wiztest::writeFile(install + "/Language/00000407.ini",
                       wiztest::readFile(kvtest::sourceDir() + "/data/Language/00000407.ini"));
    platform::Registry user(platform::Hive::CurrentUser);
    if (user.openKey(UserKey, true)) user.writeString("Language", "00000407");
    auto german = wiztest::startWizard(install);
    german->AskCancel = form->AskCancel;
    failed |= smallScreen(*german, out, QStringLiteral("-de"));
    return failed;
  }
  form->move(20, 20);
  form->show();
  wiztest::pump(300);

  const char* names[] = {"welcome", "network", "source", "host", "tray", "server", "final"};
  bool ok = true;
  for (int page = 0; page < 7; ++page) {
    form->Wizard->setCurrentIndex(page);
    if (page == TWizardForm::HostPage && form->HostTab->HostList->topLevelItemCount() > 2)
      form->HostTab->HostList->topLevelItem(2)->setSelected(true);
    form->EnableControls();
    ok = shoot(*form, out + QStringLiteral("/wizard-%1.png").arg(QLatin1String(names[page]))) && ok;
  }

  // A finish whose service program is missing: installed, but it cannot start.
  form->Wizard->setCurrentIndex(TWizardForm::ServerPage);
  form->EnableControls();
  form->NextBtnClick();
  if (form->Failures.isEmpty()) {
    std::fprintf(stderr, "wizard_screenshot: the finish reported no failure\n");
    ok = false;
  }
  ok = shoot(*form, out + QStringLiteral("/wizard-final-failed.png")) && ok;
  form->close();

  // The time-server page in German, from the shipped language file.
  wiztest::writeFile(install + "/Language/00000407.ini",
                     wiztest::readFile(kvtest::sourceDir() + "/data/Language/00000407.ini"));
  platform::Registry user(platform::Hive::CurrentUser);
  if (user.openKey(UserKey, true)) user.writeString("Language", "00000407");
  auto german = wiztest::startWizard(install);
  if (german->NextBtn->text() == QLatin1String("&Next >")) {
    std::fprintf(stderr, "wizard_screenshot: the German texts were not loaded\n");
    ok = false;
  }
  german->AskCancel = form->AskCancel;
  german->move(20, 20);
  german->show();
  german->Wizard->setCurrentIndex(TWizardForm::HostPage);
  german->HostTab->SelectHostBtn->setChecked(true);
  if (german->HostTab->HostList->topLevelItemCount() > 2)
    german->HostTab->HostList->topLevelItem(2)->setSelected(true);
  german->EnableControls();
  ok = shoot(*german, out + QStringLiteral("/wizard-host-de.png")) && ok;
  // Every page in German.
  for (int page = 0; page < 7; ++page) {
    german->Wizard->setCurrentIndex(page);
    german->EnableControls();
    ok =
        shoot(*german, out + QStringLiteral("/wizard-de-%1.png").arg(QLatin1String(names[page]))) &&
        ok;
  }
  german->close();
  return ok ? 0 : 1;
}
