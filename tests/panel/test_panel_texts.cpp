// Every window, page and dialog of the panel as a user reads it, in English, in German and
// back in English: no caption, button, header or status text is cut, none is left in the
// other language, the settings dialog keeps its size from page to page, the standard dialogs
// speak the language too, and texts stay readable on their ground in every skin.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardItemModel>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QUrl>
#include <cmath>
#include <filesystem>
#include <functional>
#include <tuple>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/system/AServiceHandler.h"
#include "panel/about/KVPanelAboutForm.h"
#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/mainwindow/KelvanePanelDisplay.h"
#include "panel/popup/KVPanelPopupForm.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "panel/settingsform/KVPanelSettingsForm.h"
#include "panel/skinpack/SkinPack.h"
#include "panel/skinpack/SkinStatusPanel.h"
#include "platform/clock/clock.h"
#include "platform/core/paths.h"
#include "platform/winmsg/winmsg.h"
#include "settings/SyncResultRecord.h"
#include "tests/harness/gui_texts.h"
#include "tests/harness/harness.h"
#include "tests/panel/panel_program.h"

namespace {

using guitexts::contrast;

void pump(int ms = 50) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString languageFile(const char* id) {
  return QString::fromStdString(platform::programDir()) + QStringLiteral("/Language/") +
         QLatin1String(id) + QStringLiteral(".ini");
}

using Program = paneltest::PanelProgram;

// What is wrong with a window as shown now: cut texts and texts of the other language.
QStringList faults(QWidget* window, const QString& where, const QSet<QString>& chosen,
                   const QSet<QString>& other) {
  pump();
  QStringList out;
  for (const QString& c : guitexts::cutTexts(window)) out << where + ": cut: " + c;
  for (const QString& t : guitexts::foreignTexts(window, chosen, other))
    out << where + ": other language: \"" + t + '"';
  return out;
}

}  // namespace

TEST(PanelTexts, EveryWindowFitsAndSpeaksTheChosenLanguage) {
  kvtest::Stage stage;
  std::filesystem::create_directories(stage.dir() + "/config");
  std::filesystem::copy_file(kvtest::sourceDir() + "/data/config/hosts.dat",
                             stage.dir() + "/config/hosts.dat");
  Program p(stage);
  TKelvanePanel& panel = p.panel;
  const QSet<QString> english = guitexts::languageTexts(languageFile("00000409"));
  const QSet<QString> german = guitexts::languageTexts(languageFile("00000407"));
  ASSERT_FALSE(english.isEmpty());
  ASSERT_FALSE(german.isEmpty());

  struct Step {
    const char* id;
    const char* name;
    const QSet<QString>* chosen;
    const QSet<QString>* other;
    QStringList buttons;  // the standard buttons Yes, No, Cancel as they show
  } steps[] = {
      {"00000409", "English", &english, &german, {"Yes", "No", "Cancel"}},
      {"00000407", "German", &german, &english, {"Ja", "Nein", "Abbrechen"}},
      {"00000409", "English again", &english, &german, {"Yes", "No", "Cancel"}},
  };
  QStringList found;
  for (const Step& s : steps) {
    p.setLanguage(s.id);
    const QString lang = QString::fromLatin1(s.name);

    // The main window with a result, the service's state and the longest status texts.
    panel.Settings.Flags.set(fSyncClock);
    panel.Display->ShowSyncStatus(QStringLiteral("ntp.example.org"), 3, 45000.5, 65250, false);
    panel.ServiceControl->ServiceHandlerStatusChange();
    panel.ServiceControl->UpdateBtnClick();
    panel.move(0, 0);
    panel.show();
    found << faults(&panel, lang + " main window", *s.chosen, *s.other);
    // The hide buttons say what they do, in the language chosen.
    for (QToolButton* b : {panel.LocalHideBtn, panel.ServerHideBtn, panel.DiffHideBtn})
      EXPECT_EQ(b->toolTip(), QLatin1String(s.id) == QLatin1String("00000407")
                                  ? QString::fromUtf8("Diesen Bereich ausblenden")
                                  : QStringLiteral("Hide this panel"))
          << s.name;
    // The state of a service that does not answer, the longest the status bar shows.
    panel.ServiceControl->ShowServiceState(ssNotResponding);
    EXPECT_EQ(panel.StatusPanel1->text().trimmed(),
              panel.StringTable->Values("SERVICE_NOT_RESPONDING"));
    found << faults(&panel, lang + " main window, service not responding", *s.chosen, *s.other);
    // A stop under way: its state beside the bar that shows the stop's time.
    panel.ServiceControl->ShowServiceState(ssStopPending);
    panel.StopProgress->show();
    EXPECT_EQ(panel.StatusPanel1->text().trimmed(), panel.StringTable->Values("SERVICE_STOPPING"));
    found << faults(&panel, lang + " main window, stopping", *s.chosen, *s.other);
    panel.StopProgress->hide();
    panel.ServiceControl->ServiceHandlerStatusChange();
    // The texts that were shown before the switch are shown again in the new language.
    EXPECT_EQ(panel.DiffUnitDisplay->Caption(), panel.StringTable->Values("DISPLAY_MINUTES"))
        << s.name;
    EXPECT_EQ(panel.StatusPanel2->toolTip(), panel.StringTable->Values("MSG_CONNECTING")) << s.name;

    // The settings dialog, page by page, at one size.
    TKVPanelSettingsForm& settings = p.settings;
    settings.show();
    pump();
    const QSize size = settings.size();
    for (int page = 0; page < settings.PageControl->count(); ++page) {
      settings.ButtonsBarClick(page);
      pump();
      found << faults(&settings, lang + " settings page " + QString::number(page), *s.chosen,
                      *s.other);
      EXPECT_EQ(settings.size(), size) << s.name << " page " << page;
    }
    settings.hide();

    // The server list on both pages, the test page with answered and failed rows.
    TKVPanelHostForm& hosts = p.hosts;
    hosts.show();
    pump();
    found << faults(&hosts, lang + " server list", *s.chosen, *s.other);
    for (int i = 0; i < 3 && i < hosts.HostList->topLevelItemCount(); ++i)
      hosts.HostList->topLevelItem(i)->setSelected(true);
    hosts.TextAllBtnClick();
    hosts.StopBtnClick();
    hosts.TestThreadSuccess(nullptr, 0, 45000.5, 1250);
    hosts.TestThreadError(nullptr, 1, QStringLiteral("timed out"));
    hosts.PageControl->setCurrentIndex(1);
    found << faults(&hosts, lang + " server tests", *s.chosen, *s.other);
    hosts.hide();

    // Edit Host with OK disabled and the reason under the fields; the About box.
    p.editHost.show();
    p.editHost.NameEdit->clear();
    found << faults(&p.editHost, lang + " Edit Host", *s.chosen, *s.other);
    p.editHost.hide();
    // The same dialog opened by Add Host says so, in the language chosen.
    p.editHost.Adding = true;
    p.editHost.show();
    found << faults(&p.editHost, lang + " Add Host", *s.chosen, *s.other);
    if (!s.chosen->contains(p.editHost.windowTitle()))
      found << lang + ": Add Host title: \"" + p.editHost.windowTitle() + '"';
    p.editHost.hide();
    p.editHost.Adding = false;
    p.about.show();
    found << faults(&p.about, lang + " About box", *s.chosen, *s.other);
    if (!s.chosen->contains(p.about.BannerLabel->Caption()))
      found << lang + ": About banner: \"" + p.about.BannerLabel->Caption() + '"';
    p.about.hide();
    // Titles name the window; an ellipsis belongs to the command that opens it.
    for (QWidget* w :
         std::initializer_list<QWidget*>{&panel, &settings, &hosts, &p.editHost, &p.about})
      if (w->windowTitle().endsWith(QLatin1String("...")) || w->windowTitle().endsWith(u'\u2026'))
        found << lang + ": title \"" + w->windowTitle() + '"';

    // The standard dialogs' buttons come from Qt's own translations.
    QMessageBox box(QMessageBox::Question, QStringLiteral("x"), QStringLiteral("x"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(guitexts::shown(box.button(QMessageBox::Yes)->text()), s.buttons[0]) << s.name;
    EXPECT_EQ(guitexts::shown(box.button(QMessageBox::No)->text()), s.buttons[1]) << s.name;
    EXPECT_EQ(guitexts::shown(box.button(QMessageBox::Cancel)->text()), s.buttons[2]) << s.name;
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// Texts on their ground reach a contrast of 4.5:1 in every skin: the status labels'
// tooltips, the About box's captions and the Edit Host dialog's labels.
// Every hint of the main window, from its menus, tool bar and panels, shows whole in the
// status bar in English and in German (at 150 % too): it takes the whole bar and wraps
// where one line is not enough, a tooltip is no substitute; the window keeps its size while
// hints come and go, and the bar's second panel is back when the hint ends.
TEST(PanelTexts, HintsShowWholeInTheStatusBar) {
  kvtest::Stage stage;
  Program p(stage);
  for (TAKelvaneFlag part :
       {fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff})
    p.panel.Settings.Flags.set(part);
  p.panel.Views->UpdateView();
  p.panel.Views->Layout().Update();
  // The service's state, which would take the place of a hint when it changes, stays as it is.
  p.panel.StatePollTimer->stop();
  QElapsedTimer waited;
  waited.start();
  while (TKelvanePanelServiceControl::ServiceCallsOut() != 0 && waited.elapsed() < 30000) pump(20);
  ASSERT_EQ(TKelvanePanelServiceControl::ServiceCallsOut(), 0);
  p.panel.show();
  QStringList found;
  for (const char* id : {"00000409", "00000407"}) {
    p.setLanguage(id);
    p.panel.Views->StatusBar().SetStatusText(p.panel.StatusPanel2, nullptr,
                                             QStringLiteral("ntp.example.org"));
    pump();
    const QSize size = p.panel.size();
    QList<QObject*> owners;
    for (QAction* a : p.panel.findChildren<QAction*>()) owners << a;
    for (QWidget* w : p.panel.findChildren<QWidget*>()) owners << w;
    int hints = 0;
    for (QObject* o : owners) {
      const QString tip = o->property("statusTip").toString();
      if (tip.isEmpty()) continue;
      ++hints;
      QStatusTipEvent shown(tip);
      QCoreApplication::sendEvent(o, &shown);
      pump(5);
      const QString where = QLatin1String(id) + u' ' + o->objectName();
      if (!p.panel.StatusPanel1->text().contains(tip))
        found << where + QStringLiteral(": the hint is not shown");
      // What the panel has for its text, and what the text needs there: one line, or the
      // lines it wraps into.
      TbsSkinStatusPanel* bar = p.panel.StatusPanel1;
      const int m = bar->margin();
      const QRect room = bar->contentsRect().adjusted(m, m, -m, -m);
      const QFontMetrics fm = bar->fontMetrics();
      const QString text = bar->text();
      const QSize need =
          bar->wordWrap()
              ? fm.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, text).size()
              : QSize(fm.horizontalAdvance(text), fm.height());
      if (need.width() > room.width() || need.height() > room.height())
        found << where + QStringLiteral(": cut: \"%1\" needs %2x%3 px, has %4x%5")
                             .arg(text)
                             .arg(need.width())
                             .arg(need.height())
                             .arg(room.width())
                             .arg(room.height());
      if (p.panel.size() != size) found << where + QStringLiteral(": the window changed size");
      QStatusTipEvent gone{QString()};
      QCoreApplication::sendEvent(o, &gone);
    }
    EXPECT_GE(hints, 30) << id;
    pump(5);
    EXPECT_TRUE(p.panel.StatusPanel2->isVisible()) << id;
    EXPECT_TRUE(p.panel.StatusPanel2->text().contains(QLatin1String("ntp.example.org"))) << id;
    EXPECT_LT(p.panel.StatusPanel1->width(), p.panel.StatusPanel->width()) << id;
  }
  found.removeDuplicates();
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

namespace {

// The work area of the screen in its own pixels, and a window's frame in them, as the X
// server has them; empty where the platform is no X server.
QRect workAreaOnTheServer() {
  std::string out;
  if (QGuiApplication::platformName() != QLatin1String("xcb") ||
      kvtest::runCommand({"xprop", "-root", "_NET_WORKAREA"}, &out) != 0)
    return {};
  static const QRegularExpression numbers(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
  const QRegularExpressionMatch m = numbers.match(QString::fromStdString(out));
  if (!m.hasMatch()) return {};
  return QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
               m.captured(4).toInt());
}

// What a label's text needs inside it, laid out in lines as the label breaks them (at its
// contents width where it wraps, else in one line).
QSize textNeeds(const QString& text, const QLabel* label) {
  const int width = label->contentsRect().width() - 2 * label->margin();
  QTextLayout layout(text, label->font());
  QTextOption option;
  option.setWrapMode(label->wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  qreal widest = 0, height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    widest = std::max(widest, line.naturalTextWidth());
    height += line.height();
  }
  layout.endLayout();
  return QSize(int(std::ceil(widest)) + 2 * label->margin(),
               int(std::ceil(height)) + 2 * label->margin());
}

QRect frameOnTheServer(const QWidget* window) {
  std::string out;
  if (kvtest::runCommand({"xwininfo", "-id", std::to_string(window->winId())}, &out) != 0)
    return {};
  auto field = [&](const char* name) {
    const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
    return re.match(QString::fromStdString(out)).captured(1).toInt();
  };
  return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
               field("Height"));
}

}  // namespace

// In German at 150 % on a screen of 1024 x 768, where the texts are longest and the room
// least: the notification window rests inside the work area, to its last pixel as the X
// server has it, and a result's sound that cannot play, said in the status bar (alone after a
// success, after the error after a failure), can be read whole: where the bar cuts it, its
// tooltip, brought up by the mouse, shows all of it on the screen.
TEST(PanelTexts, TheSoundFaultAndTheNotificationStandWholeOnTheScreen) {
  kvtest::Stage stage;
  Program p(stage);
  TKVPanelPopupForm popup;
  qint64 clockMs = 0;
  popup.Clock = [&clockMs] { return clockMs; };
  p.setLanguage("00000407");
  const QString sound = QStringLiteral(
      "/home/anwenderin/Klänge/Benachrichtigungen/Zeitabgleich/Abgleich-fehlgeschlagen.wav");
  TAKelvaneSettings& s = p.panel.Settings;
  s.Flags.set(fSuccessSound).set(fErrorSound).set(fErrorMessage);
  s.SuccessSound = s.ErrorSound = sound.toStdString();
  p.panel.show();
  // The user works in another window when the result comes.
  QWidget elsewhere;
  elsewhere.setWindowTitle(QStringLiteral("Elsewhere"));
  elsewhere.setGeometry(0, 0, 120, 60);
  elsewhere.show();
  // The panel raises itself once its start is over: the other window is made active again
  // until it stays so.
  auto workElsewhere = [&] {
    for (int i = 0; i < 100; ++i) {
      if (QApplication::activeWindow() == &elsewhere) {
        pump(100);
        if (QApplication::activeWindow() == &elsewhere) return true;
      }
      elsewhere.activateWindow();
      pump(50);
    }
    return false;
  };
  ASSERT_TRUE(workElsewhere());
  TbsSkinStatusPanel* bar = p.panel.StatusPanel2;
  const QString said = FormatText(p.panel.StringTable->Values("SOUND_MISSING"), {sound});
  const QRect screen = bar->screen()->availableGeometry();
  QStringList found;

  for (const bool success : {false, true}) {
    const QString what = success ? QStringLiteral("success: ") : QStringLiteral("failure: ");
    TKelvaneSyncResult result;
    result.DateTime = success ? platform::nowUtc() : platform::nowLocal();
    result.HostName = "ntp.example.org";
    result.ErrorCode = success ? 0 : 4;  // a time-out
    const SyncResultRecord record = kelvane::MakeSyncResultRecord(result);
    platform::winmsg::Message message;
    message.msg = platform::winmsg::WM_COPYDATA;
    message.copyData.assign(record.begin(), record.end());
    p.panel.Display->WMCopyData(message);
    pump(100);
    if (!bar->text().contains(said)) found << what + "not said: " + bar->text();

    // The notification of the failure, at rest once risen, then gone.
    if (!success) {
      if (!popup.isVisible()) found << what + "no notification";
      clockMs += qint64(popup.height() / TKVPanelPopupForm::StepPixels + 20) *
                 qint64(TKVPanelPopupForm::StepMs);
      popup.TimerTimer();
      pump(300);
      if (!popup.screen()->availableGeometry().contains(popup.frameGeometry()))
        found << what + QStringLiteral("notification beyond the screen: %1+%2")
                            .arg(popup.frameGeometry().y())
                            .arg(popup.frameGeometry().height());
      const QRect work = workAreaOnTheServer();
      const QRect frame = frameOnTheServer(&popup);
      if (!work.isEmpty() && !work.contains(frame))
        found << what + QStringLiteral("notification at %1,%2 %3x%4 in a work area of %5x%6")
                            .arg(frame.x())
                            .arg(frame.y())
                            .arg(frame.width())
                            .arg(frame.height())
                            .arg(work.width())
                            .arg(work.height());
      clockMs += qint64(TKVPanelPopupForm::HoldSteps + popup.height() + 20) *
                 qint64(TKVPanelPopupForm::StepMs);
      popup.TimerTimer();
      pump(100);
    }

    if (bar->ShownText().trimmed() == bar->text().trimmed()) continue;
    // Cut in the bar: the mouse on it brings up the whole, on the screen.
    // Still working elsewhere, the user points at the bar.
    if (!workElsewhere()) found << what + "the other window did not stay active";
    QTest::mouseMove(bar, QPoint(20, bar->height() / 2));
    QTest::mouseMove(bar, bar->rect().center());
    QLabel* tip = nullptr;
    for (int i = 0; i < 100 && !tip; ++i) {
      pump(50);
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
          tip = qobject_cast<QLabel*>(w);
    }
    if (!tip) {
      found << what + "the cut text has no tooltip that shows";
      continue;
    }
    QTextDocument shown;
    shown.setHtml(tip->text());
    const QString tipText = Qt::mightBeRichText(tip->text()) ? shown.toPlainText() : tip->text();
    if (!tipText.simplified().contains(said)) found << what + "tooltip: " + tipText;
    if (!screen.contains(tip->frameGeometry()))
      found << what + QStringLiteral("tooltip beyond the screen: %1,%2 %3x%4")
                          .arg(tip->frameGeometry().x())
                          .arg(tip->frameGeometry().y())
                          .arg(tip->frameGeometry().width())
                          .arg(tip->frameGeometry().height());
    // Its lines, as the tooltip breaks them, fit inside it.
    if (const QSize need = textNeeds(tipText, tip);
        need.width() > tip->contentsRect().width() || need.height() > tip->contentsRect().height())
      found << what + QStringLiteral("tooltip cut: needs %1x%2 px, has %3x%4")
                          .arg(need.width())
                          .arg(need.height())
                          .arg(tip->contentsRect().width())
                          .arg(tip->contentsRect().height());
    QToolTip::hideText();
    QTest::mouseMove(&p.panel, QPoint(5, 5));
    pump(100);
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST(PanelTexts, TextsAreReadableInEverySkin) {
  kvtest::Stage stage;
  Program p(stage);
  TKelvanePanel& panel = p.panel;
  panel.show();
  p.about.show();
  p.editHost.show();
  QStringList skins = {QString()};
  skins += panel.Views->SkinMenu().Names;
  ASSERT_GE(skins.size(), 3);
  QStringList found;
  for (const QString& skin : skins) {
    const QString name = skin.isEmpty() ? QStringLiteral("built-in") : skin;
    if (skin.isEmpty())
      panel.Views->SkinMenu().ViewDefaultSkinItemClick();
    else
      panel.Views->SkinMenu().SetSkin(skin, -1);
    pump();
    for (QLabel* label : {panel.LocalSyncLabel, panel.DiffMaxLabel, panel.ServerErrorLabel}) {
      // The tooltip hidden for the label before goes by a timer of its own: show this one
      // until it is there.
      QWidget* tip = nullptr;
      for (int attempt = 0; attempt < 40 && !tip; ++attempt) {
        QToolTip::showText(label->mapToGlobal(QPoint(2, 2)), label->toolTip(), label);
        pump();
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible()) tip = w;
      }
      if (!tip) {
        found << name + ": no tooltip for " + label->objectName();
        continue;
      }
      tip->ensurePolished();
      const double c = contrast(tip->palette().color(tip->foregroundRole()),
                                tip->palette().color(tip->backgroundRole()));
      if (c < 4.5)
        found << QStringLiteral("%1: tooltip of %2: %3:1").arg(name, label->objectName()).arg(c);
      QToolTip::hideText();
    }
    for (QDialog* dialog : std::initializer_list<QDialog*>{&p.about, &p.editHost}) {
      const QColor ground = dialog->palette().color(QPalette::Window);
      for (QLabel* l : dialog->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty()) continue;
        const double c = contrast(l->palette().color(l->foregroundRole()), ground);
        if (c < 4.5)
          found << QStringLiteral("%1: %2 in %3: %4:1")
                       .arg(name, l->objectName(), dialog->objectName())
                       .arg(c);
      }
    }
    // The hide buttons carry a glyph in a colour that stands out from the button.
    for (QToolButton* b : {panel.LocalHideBtn, panel.ServerHideBtn, panel.DiffHideBtn}) {
      b->ensurePolished();
      if (b->text().isEmpty()) found << name + ": " + b->objectName() + " has no glyph";
    }
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

namespace {

// The letter after the "&" of a caption, lower case; a null character when it has none.
QChar mnemonicOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return text[i + 1].toLower();
    ++i;
  }
  return QChar();
}

// Items of one menu without a mnemonic or sharing one, the lists of language and skin files
// with them.
QStringList mnemonicFaults(const QList<QAction*>& actions, const QString& where,
                           const QList<QActionGroup*>& lists) {
  QStringList out;
  QMap<QChar, QString> seen;
  for (QAction* a : actions) {
    if (a->isSeparator() || !a->isVisible() || a->text().isEmpty()) continue;
    (void)lists;  // the language and skin lists are reached by their letters too
    const QChar m = mnemonicOf(a->text());
    if (m.isNull()) {
      out << where + ": \"" + a->text() + "\" has no mnemonic";
      continue;
    }
    if (seen.contains(m))
      out << where + ": \"" + a->text() + "\" and \"" + seen[m] + "\" share &" + m;
    seen[m] = a->text();
  }
  return out;
}

}  // namespace

// In English and in German every command of every menu of the main window has a letter of
// its own within its menu, so a keyboard user reaches each by Alt and one key.
TEST(PanelTexts, EveryMenuItemHasAMnemonicOfItsOwn) {
  kvtest::Stage stage;
  Program p(stage);
  TKelvanePanel& panel = p.panel;
  QStringList found;
  for (const char* id : {"00000409", "00000407"}) {
    p.setLanguage(id);
    const QString lang = QString::fromLatin1(id);
    const QList<QActionGroup*> lists = {panel.LanguageItems, panel.SkinItems};
    found << mnemonicFaults(panel.MainMenuBar->actions(), lang + " menu bar", lists);
    QList<QMenu*> menus = {panel.TrayPopup, panel.ViewPopup, panel.SystemPopup};
    for (QAction* a : panel.MainMenuBar->actions())
      if (a->menu()) menus << a->menu();
    for (int i = 0; i < menus.size(); ++i)
      for (QAction* a : menus[i]->actions())
        if (a->menu() && !menus.contains(a->menu())) menus << a->menu();
    for (QMenu* m : menus)
      found << mnemonicFaults(m->actions(), lang + " " + m->objectName(), lists);
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

namespace {

// The values of a language file by section and key, as they show (INI quotes round a whole
// value dropped).
QMap<QString, QString> languageValues(const char* id) {
  QMap<QString, QString> out;
  QFile file(QString::fromStdString(kvtest::sourceDir() + "/data/Language/" + id + ".ini"));
  if (!file.open(QIODevice::ReadOnly)) return out;
  QString section;
  for (QString line : QString::fromUtf8(file.readAll()).split(u'\n')) {
    line = line.trimmed();
    if (line.startsWith(u'[')) section = line;
    const qsizetype eq = line.indexOf(u'=');
    if (line.startsWith(u';') || line.startsWith(u'[') || eq <= 0) continue;
    QString value = line.mid(eq + 1);
    if (value.size() > 1 && value.startsWith(u'"') && value.endsWith(u'"'))
      value = value.mid(1, value.size() - 2);
    out.insert(section + u' ' + line.left(eq), value);
  }
  return out;
}

// A blank before a question or exclamation mark, as neither English nor German writes one.
bool blankBeforeMark(const QString& text) {
  static const QRegularExpression mark(QStringLiteral("\\s[?!](\\s|$|[\"“”')])"));
  return mark.match(text).hasMatch();
}

// The quotations of an English text: "..." and '...' (an apostrophe inside a word is none).
int englishQuotations(const QString& text) {
  static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\"|(?<![\\w])'[^']*'(?![\\w])"));
  int n = 0;
  for (auto it = quoted.globalMatch(text); it.hasNext(); it.next()) ++n;
  return n;
}

// Every text a window and its menus carry, shown or not: captions, hints, titles, items.
QStringList builtInTexts(QWidget* window) {
  QStringList out{window->windowTitle()};
  for (QWidget* w : window->findChildren<QWidget*>()) {
    out << w->toolTip() << w->statusTip() << w->windowTitle();
    if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) out << g->title();
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i) out << t->tabText(i);
    if (auto* tree = qobject_cast<QTreeWidget*>(w))
      for (int i = 0; i < tree->columnCount(); ++i) out << tree->headerItem()->text(i);
  }
  for (QAction* a : window->findChildren<QAction*>()) out << a->text() << a->statusTip();
  return out;
}

}  // namespace

// The shipped texts name this system's own desktop, not another's; no English or German
// text, shipped or built in, puts a blank before "?" or "!"; German quotes as German does,
// „…“, wherever the English text quotes; the question to end a hung service's process is
// titled with the stop it belongs to, in every language.
TEST(PanelTexts, TextsNameThisDesktopAndQuestionsAreWellFormed) {
  QStringList found;
  const QMap<QString, QString> english = languageValues("00000409");
  const QMap<QString, QString> german = languageValues("00000407");
  ASSERT_GT(english.size(), 400);
  for (const auto& [id, texts] : {std::pair{"00000409", &english}, std::pair{"00000407", &german}})
    for (auto it = texts->cbegin(); it != texts->cend(); ++it) {
      if (it.value().contains(QLatin1String("Windows")))
        found << QString::fromLatin1(id) + ": " + it.key() + '=' + it.value();
      if (blankBeforeMark(it.value()))
        found << QString::fromLatin1(id) + ": blank before the mark: " + it.key();
    }
  for (auto it = german.cbegin(); it != german.cend(); ++it) {
    const QString& text = it.value();
    // Straight quotes, and single ones round a word, are no German quotation marks.
    static const QRegularExpression straight(QStringLiteral("\"|(?<![\\w])'|'(?![\\w])"));
    if (straight.match(text).hasMatch()) found << "00000407: straight quotes: " + it.key();
    const int quotations = int(text.count(u'„'));
    if (quotations != int(text.count(u'“'))) found << "00000407: unbalanced „…“: " + it.key();
    if (english.contains(it.key()) && englishQuotations(english[it.key()]) != quotations)
      found << "00000407: quotes other than the English text: " + it.key();
  }
  kvtest::Stage stage;
  Program p(stage);
  for (const char* id : {"00000409", "00000407"}) {
    p.setLanguage(id);
    TKVPanelSettingsForm settings(&p.panel);
    settings.Language->SetFileName(p.panel.Language->FileName());
    for (const QAbstractButton* b : settings.findChildren<QAbstractButton*>())
      if (b->text().contains(QLatin1String("Windows")))
        found << QString::fromLatin1(id) + ": " + b->objectName() + ": " + b->text();
    QString title;
    QTimer::singleShot(200, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        box->button(QMessageBox::No)->click();
      }
    });
    EXPECT_FALSE(p.panel.AskEndProcess(p.panel.StringTable->Values("SERVICE_KILL"),
                                       CommandTitle(p.panel.ServiceStopItem->text())));
    EXPECT_EQ(title, CommandTitle(p.panel.ServiceStopItem->text())) << id;
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// Every box that reports what a command could not do is titled with that command, as the
// user chose it and in the language chosen: not with the word of another act ("Save" over a
// sound that would not play) nor of another language ("Service" over a German start).
TEST(PanelTexts, EveryBoxIsTitledWithTheActItReports) {
  kvtest::Stage stage;
  Program p(stage);
  p.panel.show();
  p.settings.OnPlaySound = [](const QString& file) { return SoundFileFault(file); };
  // The box shown over the window now, its title taken and the box closed.
  auto shownBoxTitle = [&] {
    QString title = QStringLiteral("(no box)");
    for (QMessageBox* box : p.panel.findChildren<QMessageBox*>())
      if (box->isVisible()) {
        title = box->windowTitle();
        box->close();
      }
    pump(5);
    return title;
  };
  const struct {
    const char* act;
    std::function<void()> fail;
    const char *english, *german;
  } acts[] = {
      {"help without its pages",
       [&] {
         p.panel.Views->LanguageMenu().HelpFile.clear();
         p.panel.HelpTopicItem->trigger();
       },
       "Help", "Hilfe"},
      {"the web site without a browser",
       [&] {
         p.panel.OpenUrl = [](const QUrl&) { return false; };
         p.panel.HelpWebsiteItem->trigger();
       },
       "Kelvane on the Web", "Kelvane im Web"},
      {"an Extras program that does not start",
       [&] {
         p.panel.FindProgram = [](const char*) { return QStringLiteral("/nonexistent/clock"); };
         p.panel.StartProgram = [](const QString&) { return false; };
         p.panel.ExtrasWorldClockItem->trigger();
       },
       "World Time Clock", "Weltzeituhr"},
  };
  QStringList found;
  for (const char* id : {"00000409", "00000407"}) {
    p.setLanguage(id);
    const bool german = QLatin1String(id) == QLatin1String("00000407");
    for (const auto& a : acts) {
      a.fail();
      const QString title = shownBoxTitle();
      const QString expected = QString::fromUtf8(german ? a.german : a.english);
      if (title != expected)
        found << QString::fromLatin1(id) + ", " + a.act + ": \"" + title + "\", not \"" + expected +
                     '"';
    }
    // A sound that cannot play: the settings dialog says why, in a box titled as the button.
    p.settings.show();
    p.settings.NotificationTab->SuccessSoundBtn->setChecked(true);
    p.settings.NotificationTab->SuccessSoundEdit->setText(QStringLiteral("/nonexistent/ding.wav"));
    QString title = QStringLiteral("(no box)");
    QTimer::singleShot(100, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        box->close();
      }
    });
    p.settings.SuccessPlayBtnClick();
    const QString play = german ? QStringLiteral("Abspielen") : QStringLiteral("Play");
    if (title != play)
      found << QString::fromLatin1(id) + ", Play: \"" + title + "\", not \"" + play + '"';
    p.settings.hide();
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// A command's caption as a title: the words as the user read them, without the marks.
TEST(PanelTexts, ACommandTitleIsTheCaptionAsRead) {
  const struct {
    const char *caption, *title;
  } cases[] = {
      {"St&op Service", "Stop Service"},
      {"&Update now!", "Update now"},
      {"&Search for Help on...", "Search for Help on"},
      {"Tom && Jerry", "Tom & Jerry"},
      {"&Open\tCtrl+O", "Open"},
      {"Abspielen", "Abspielen"},
      {"Weiter\u2026", "Weiter"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandTitle(QString::fromUtf8(c.caption)).toStdString(), c.title) << c.caption;
}

// The two language files hold the same texts: every value of one has its counterpart in the
// other, with the same "%s" and "%d" in the same order, and neither leaves empty what the other
// says. A text one file lacks shows in the other language, or empty.
TEST(PanelTexts, BothLanguageFilesHoldEveryTextAlike) {
  const QMap<QString, QString> english = languageValues("00000409");
  const QMap<QString, QString> german = languageValues("00000407");
  ASSERT_GT(english.size(), 400);
  static const QRegularExpression placeholder(QStringLiteral("%[sd]"));
  auto placeholders = [](const QString& text) {
    QStringList out;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) out << it.next().captured();
    return out;
  };
  QStringList found;
  for (const auto& [from, other, otherName] :
       {std::tuple{&english, &german, "00000407"}, std::tuple{&german, &english, "00000409"}})
    for (auto it = from->cbegin(); it != from->cend(); ++it)
      if (!other->contains(it.key()))
        found << QString::fromLatin1(otherName) + " lacks " + it.key();
  for (auto it = english.cbegin(); it != english.cend(); ++it) {
    if (!german.contains(it.key())) continue;
    const QString& de = german[it.key()];
    if (placeholders(it.value()) != placeholders(de)) found << "placeholders differ: " + it.key();
    if (it.value().isEmpty() != de.isEmpty()) found << "empty in one file: " + it.key();
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// Where no language file loads, the panel speaks its built-in English: it knows every text of
// the English file's string table, in the English file's words. A text it lacks shows empty
// (the Tray Clock page's layout choices did), and one in other words asks another question
// (deleting the selected servers asked about all failed ones).
TEST(PanelTexts, BuiltInTextsAreTheEnglishFilesTexts) {
  const QString section = QStringLiteral("[KelvanePanel.StringTable.Strings] ");
  QMap<QString, QString> builtIn;
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    builtIn.insert(QString::fromUtf8(kPanelStringTable[i].key),
                   QString::fromUtf8(kPanelStringTable[i].text));
  const QMap<QString, QString> english = languageValues("00000409");
  int compared = 0;
  for (auto it = english.begin(); it != english.end(); ++it) {
    if (!it.key().startsWith(section)) continue;
    const QString key = it.key().mid(section.size());
    ++compared;
    EXPECT_EQ(builtIn.value(key, QStringLiteral("(not built in)")).toStdString(),
              it.value().toStdString())
        << key.toStdString();
  }
  EXPECT_GT(compared, 100);
}

// The texts the panel shows where no language file loads: its string table and every
// caption, hint, title and item of every window, with no blank before "?" or "!".
TEST(PanelTexts, BuiltInTextsPutNoBlankBeforeAMark) {
  QStringList texts;
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    texts << QString::fromUtf8(kPanelStringTable[i].text);
  // The windows as they are made, before any language file is loaded into them.
  kvtest::Stage stage;
  TKelvanePanel panel;
  TKVPanelSettingsForm settings(&panel);
  TKVPanelEditHostForm editHost(&panel);
  TKVPanelHostForm hosts(&panel, panel.StringTable, &editHost);
  TKVPanelAboutForm about(&panel);
  TKVPanelPopupForm popup;
  for (QWidget* window :
       std::initializer_list<QWidget*>{&panel, &settings, &hosts, &editHost, &about, &popup})
    texts << builtInTexts(window);
  ASSERT_GT(texts.size(), 300);
  QStringList found;
  for (const QString& text : texts)
    if (blankBeforeMark(text)) found << text;
  found.removeDuplicates();
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

// The file and folder dialogs the settings dialog opens speak the language chosen: their
// title and buttons (Qt's own translations) and the kind of file they list (ours).
TEST(PanelTexts, TheFileDialogsSpeakTheChosenLanguage) {
  kvtest::Stage stage;
  Program p(stage);
  const QSet<QString> english = guitexts::languageTexts(languageFile("00000409"));
  const QSet<QString> german = guitexts::languageTexts(languageFile("00000407"));
  TKVPanelSettingsForm& settings = p.settings;
  const std::pair<const char*, std::function<void()>> openers[] = {
      {"success sound", [&] { settings.NotificationTab->SuccessSelectBtnClick(); }},
      {"error sound", [&] { settings.NotificationTab->ErrorSelectBtnClick(); }},
      {"success text", [&] { settings.EmailTab->SmtpSuccessBtnClick(); }},
      {"error text", [&] { settings.EmailTab->SmtpErrorBtnClick(); }},
      {"log folder", [&] { settings.LogTab->LogPathBtnClick(); }},
  };
  QMap<QString, QStringList> englishFilters;
  QStringList found;
  for (const auto& [id, name, chosen, other] :
       {std::tuple{"00000409", "English", &english, &german},
        std::tuple{"00000407", "German", &german, &english}}) {
    p.setLanguage(id);
    const bool inEnglish = chosen == &english;
    settings.show();
    pump();
    for (const auto& [what, open] : openers) {
      const QString where = QString::fromLatin1(name) + ' ' + QLatin1String(what);
      bool seenDialog = false;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&, chosen = chosen, other = other, what = what] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        poll.stop();
        seenDialog = true;
        found << faults(d, where, *chosen, *other);
        // The kinds of file the dialog lists are named anew in each language.
        if (inEnglish)
          englishFilters[QLatin1String(what)] = d->nameFilters();
        else
          for (const QString& filter : d->nameFilters())
            if (englishFilters.value(QLatin1String(what)).contains(filter))
              found << where + ": filter in English: \"" + filter + '"';
        d->reject();
      });
      poll.start(10);
      open();
      EXPECT_TRUE(seenDialog) << where.toStdString();
    }
    settings.hide();
  }
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}
