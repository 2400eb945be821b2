// The settings dialog on a real X server under a window manager, opened from the panel as the
// program opens it, in one language (run by tests/harness/screenshot.sh with KV_WM=openbox, at
// the QT_SCALE_FACTOR given):
//   settings_form_screen OUT.png [--language ID] [gtest flags]
// The dialog lies inside the screen with its frame at every opening, as the X server measures
// it; a choice ticked without what it needs is refused by OK with the language's message and
// the focus on what is missing; disabled colour Selects are greyed; the texts of the language
// are written as it writes them, the countries of the server list and the skins of the Skin
// menu named in it. Pictures go beside OUT.png.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>

#include "components/language/AStringTable.h"
#include "panel/mainwindow/KelvanePanelViews.h"
#include "panel/settingsform/KVColorPanel.h"
#include "panel/settingsform/KVPlainPanel.h"
#include "panel/skinpack/SkinPack.h"
#include "tests/panel/panel_program.h"

using paneltest::PanelProgram;

namespace {

QString gOut = QStringLiteral("settings-screen.png");  // pictures are named after it
QString gLanguage = QStringLiteral("00000409");

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  } while (t.elapsed() < ms);
}

QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  p.waitForFinished(10000);
  return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The numbers of an X property, as xprop prints them ("NAME(CARDINAL) = 1, 2, 3").
QList<int> propertyNumbers(const QStringList& args) {
  QList<int> numbers;
  const QString text = run(QStringLiteral("xprop"), args);
  const qsizetype eq = text.indexOf(u'=');
  if (eq < 0) return numbers;
  for (const QString& n : text.mid(eq + 1).split(u',')) numbers << n.trimmed().toInt();
  return numbers;
}

// A window's outer rectangle as the X server shows it, in device pixels: the window and the
// frame the window manager reports round it. Empty while it has no frame.
QRect deviceFrame(const QWidget* window) {
  const QString id = QString::number(window->winId());
  const QList<int> extents = propertyNumbers({"-id", id, "_NET_FRAME_EXTENTS"});
  if (extents.size() != 4) return QRect();
  const QString info = run(QStringLiteral("xwininfo"), {"-id", id});
  auto field = [&](const char* name) {
    const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
    return re.match(info).captured(1).toInt();
  };
  const int left = extents[0], right = extents[1], top = extents[2], bottom = extents[3];
  return QRect(field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
               field("Width") + left + right, field("Height") + top + bottom);
}

// The room the window manager leaves windows, in device pixels.
QRect deviceWorkArea() {
  const QList<int> area = propertyNumbers({"-root", "_NET_WORKAREA"});
  if (area.size() < 4) return QRect();
  return QRect(area[0], area[1], area[2], area[3]);
}

QString picture(const QString& what) {
  return gOut.chopped(4) + u'-' + what + QStringLiteral(".png");
}

// The window as the X server shows it.
QImage shot(QWidget* window) {
  QScreen* screen = window->screen();
  return screen ? screen->grabWindow(window->winId()).toImage() : QImage();
}

// The panel as the program makes it, in the language of the run, its settings dialog opened
// by the Settings command as the program opens it.
struct Program : PanelProgram {
  explicit Program(const kvtest::Stage& stage) : PanelProgram(stage) {
    std::filesystem::create_directories(stage.dir() + "/config");
    std::filesystem::copy_file(kvtest::sourceDir() + "/data/config/hosts.dat",
                               stage.dir() + "/config/hosts.dat",
                               std::filesystem::copy_options::overwrite_existing);
    setLanguage(qPrintable(gLanguage));
    panel.SettingsForm = &settings;
    QObject::connect(&panel, &TKelvanePanel::SettingsDialogRequested, &settings, [this](int page) {
      settings.Settings = &panel.Settings;
      settings.OpenTrayConfig = panel.OpenTrayConfig || page == 1;
      settings.Language->SetFileName(panel.Language->FileName());
      settings.exec();
    });
    panel.TrayIcon->ShowMainForm();
    // Half a second after its start the panel shows its window once more, which activates it:
    // that has to be over before the dialog opens, or the main window takes the focus back
    // from the dialog (a loaded machine can delay that timer by seconds).
    QElapsedTimer started;
    started.start();
    while (panel.StartTimer->isActive() && started.elapsed() < 30000) pump(20);
    EXPECT_FALSE(panel.StartTimer->isActive()) << "the panel's start never ended";
    // The window manager hands the activation over in its own time: a dialog shown before it
    // has would lose the keyboard to the main window at once.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&panel, 30000)) << "the panel was never active";
    pump(100);
  }
};

// Where the keys go, for a failure's message: the active window, the focus, the default
// button and the sound choice of the dialog.
std::string whereTheKeysGo(TKVPanelSettingsForm& f) {
  const auto name = [](const QWidget* w) {
    return w ? std::string(w->metaObject()->className()) + " \"" + w->objectName().toStdString() +
                   "\""
             : std::string("none");
  };
  std::string said = "active window " + name(QApplication::activeWindow()) + ", focus " +
                     name(QApplication::focusWidget()) + ", the dialog's focus " +
                     name(f.focusWidget());
  for (const QPushButton* b : f.findChildren<QPushButton*>())
    if (b->isDefault())
      said += ", default " + name(b) + (b->isVisible() ? "" : " hidden") +
              (b->isEnabled() ? "" : " disabled");
  said += f.NotificationTab->SuccessSoundBtn->isChecked() ? ", sound ticked" : ", sound not ticked";
  return said;
}

// The keys a test types go to the focus of the window the program holds for active. The window
// manager hands the activation over in its own time: an activation the panel asked for at its
// start can reach the main window after the dialog was shown, and a message box closed gives
// it back to the dialog only later. The toolkit's own test of a window's activation passes
// for the dialog while its parent, the main window, is active: the active window is asked.
bool holdsTheKeyboard(QWidget* window) {
  const auto holds = [window] { return QApplication::activeWindow() == window; };
  if (holds()) return true;
  window->activateWindow();
  return QTest::qWaitFor(holds, 30000);
}

// Runs act once the settings dialog has shown and its window manager has framed it, inside
// the dialog's own event loop; then closes it.
void whileOpen(Program& p, const std::function<void()>& act) {
  QTimer poll;
  QElapsedTimer shown;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!p.settings.isVisible()) return;
    if (!shown.isValid()) shown.start();
    if (shown.elapsed() < 800) return;
    // The window manager frames the dialog in its own time, later on a busy machine.
    const QString id = QString::number(p.settings.winId());
    if (shown.elapsed() < 30000 && propertyNumbers({"-id", id, "_NET_FRAME_EXTENTS"}).size() != 4)
      return;
    poll.stop();
    act();
    p.settings.reject();
  });
  poll.start(50);
  p.panel.OptionBtnClick();
}

// Opened three times, the dialog lies inside the screen's room with its frame each time, as
// the X server measures it in device pixels (at 150 % each side of a frame is rounded).
TEST(SettingsFormScreen, OpensInsideTheScreenEveryTime) {
  kvtest::Stage stage;
  Program p(stage);
  for (int opening = 1; opening <= 3; ++opening) {
    SCOPED_TRACE(opening);
    QRect frame, work;
    whileOpen(p, [&] {
      frame = deviceFrame(&p.settings);
      work = deviceWorkArea();
      shot(&p.settings).save(picture(QStringLiteral("opening%1").arg(opening)));
    });
    ASSERT_FALSE(frame.isEmpty()) << "the window manager framed no dialog";
    ASSERT_FALSE(work.isEmpty());
    EXPECT_TRUE(work.contains(frame))
        << frame.width() << "x" << frame.height() << " at " << frame.x() << "," << frame.y()
        << " (bottom " << frame.y() + frame.height() << ") on " << work.width() << "x"
        << work.height();
  }
}

// Answers the next message box with Return, as a user at the keyboard does, keeping its text
// and its picture.
struct AnswerNextBox {
  QTimer poll;
  QString text;
  bool seen = false;
  AnswerNextBox(QWidget* below, const QString& pictureName) {
    QObject::connect(&poll, &QTimer::timeout, [this, below, pictureName] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box == below || !box->isVisible()) return;
      poll.stop();
      seen = true;
      text = box->text();
      pump(300);
      shot(box).save(picture(pictureName));
      QTest::keyClick(box, Qt::Key_Return);
    });
    poll.start(20);
  }
};

void showPage(TKVPanelSettingsForm& f, int page) {
  f.ButtonsBar->setFocus();
  f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(page, 0));
  pump(50);
}

void pressSpace(QWidget* w) {
  w->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w, Qt::Key_Space);
}

void retype(QLineEdit* edit, const QString& text) {
  edit->setFocus(Qt::TabFocusReason);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// A choice ticked without the part it needs, and a mail server or port the service cannot
// use: Enter (OK) keeps the dialog open, the language's message names what is missing and the
// focus goes to it. Made whole, the choice is kept.
TEST(SettingsFormScreen, TickedChoicesAreKeptOrRefusedOutLoud) {
  kvtest::Stage stage;
  Program p(stage);
  p.panel.Settings.HostList = {"a.example=0"};
  p.panel.Settings.SmtpServer = "mail.example.org";
  p.panel.Settings.SmtpFrom = "kelvane@example.org";
  TKVPanelSettingsForm& f = p.settings;
  using F = TKVPanelSettingsForm;
  const struct {
    const char* what;
    int page;
    std::function<void(F&)> make;  // by keyboard
    const char* key;
    std::function<QWidget*(F&)> missing;
    std::function<void(F&)> undo;
  } cases[] = {
      {"Play sound without a file", 5, [](F& f) { pressSpace(f.NotificationTab->SuccessSoundBtn); },
       "SAVE_SOUNDREQUIRED", [](F& f) -> QWidget* { return f.NotificationTab->SuccessSoundEdit; },
       [](F& f) { pressSpace(f.NotificationTab->SuccessSoundBtn); }},
      {"Send email without an address", 5,
       [](F& f) { pressSpace(f.NotificationTab->ErrorEmailBtn); }, "SAVE_MAILREQUIRED",
       [](F& f) -> QWidget* { return f.NotificationTab->ErrorEmailEdit; },
       [](F& f) { pressSpace(f.NotificationTab->ErrorEmailBtn); }},
      {"Server Mode without a protocol", 8,
       [](F& f) {
         pressSpace(f.ServerTab->ServerBtn);
         if (f.ServerTab->ServerSntpBtn->isChecked()) pressSpace(f.ServerTab->ServerSntpBtn);
       },
       "SAVE_SERVERPROTOCOL", [](F& f) -> QWidget* { return f.ServerTab->ServerSntpBtn; },
       [](F& f) { pressSpace(f.ServerTab->ServerBtn); }},
      {"mail to a blank SMTP server", 7,
       [](F& f) {
         f.NotificationTab->ErrorEmailBtn->setChecked(true);
         f.NotificationTab->ErrorEmailEdit->setText(QStringLiteral("ops@example.org"));
         retype(f.EmailTab->SmtpServerEdit, QStringLiteral("   "));
       },
       "SAVE_SMTPREQUIRED", [](F& f) -> QWidget* { return f.EmailTab->SmtpServerEdit; },
       [](F& f) {
         f.NotificationTab->ErrorEmailBtn->setChecked(false);
         retype(f.EmailTab->SmtpServerEdit, QStringLiteral(" mail.example.org "));
       }},
      {"daily time 25:10", 0,
       [](F& f) {
         f.GeneralTab->SchedulePeriodicBtn->setChecked(true);
         pressSpace(f.GeneralTab->ScheduleDailyBtn);
         retype(f.GeneralTab->ScheduleDailyEdit, QStringLiteral("25:10"));
       },
       "SAVE_SCHEDULETIME", [](F& f) -> QWidget* { return f.GeneralTab->ScheduleDailyEdit; },
       [](F& f) {
         retype(f.GeneralTab->ScheduleDailyEdit, QStringLiteral("12:00"));
         f.GeneralTab->SchedulePeriodicBtn->setChecked(false);
       }},
      {"SMTP port 70000", 7,
       [](F& f) { retype(f.EmailTab->SmtpPortEdit, QStringLiteral("70000")); }, "SAVE_SMTPPORT",
       [](F& f) -> QWidget* { return f.EmailTab->SmtpPortEdit; },
       [](F& f) { retype(f.EmailTab->SmtpPortEdit, QStringLiteral("25")); }},
  };
  f.Settings = &p.panel.Settings;
  f.Language->SetFileName(p.panel.Language->FileName());
  f.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f, 30000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    showPage(f, c.page);
    // Nothing below takes an event from the X server until Return has reached the dialog.
    ASSERT_TRUE(holdsTheKeyboard(&f));
    c.make(f);
    AnswerNextBox box(&f, QString::fromLatin1(c.key).toLower() + QStringLiteral("-message"));
    const std::string before = whereTheKeysGo(f);
    int okClicks = 0;
    const QMetaObject::Connection ok =
        QObject::connect(f.OkBtn, &QPushButton::clicked, [&] { ++okClicks; });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QObject::disconnect(ok);
    pump(100);
    EXPECT_TRUE(box.seen) << "no message; before Return: " << before << "; OK clicked " << okClicks
                          << " times; after: " << whereTheKeysGo(f);
    EXPECT_EQ(box.text, p.panel.StringTable->Values(QLatin1String(c.key)));
    EXPECT_FALSE(box.text.isEmpty());
    EXPECT_TRUE(f.isVisible()) << "the dialog closed";
    ASSERT_TRUE(holdsTheKeyboard(&f));
    QWidget* missing = c.missing(f);
    EXPECT_EQ(QApplication::focusWidget(), missing);
    EXPECT_TRUE(f.PageControl->currentWidget()->isAncestorOf(missing));
    shot(&f).save(picture(QString::fromLatin1(c.key).toLower()));
    // The focus shows: the control looks other than once the focus has left it.
    const QImage focused = missing->grab().toImage();
    f.ButtonsBar->setFocus();
    pump(50);
    EXPECT_TRUE(missing->grab().toImage() != focused) << "the focus is not marked";
    c.undo(f);
  }
  // The sound made whole is kept: OK closes, and the next opening shows it ticked.
  showPage(f, 5);
  ASSERT_TRUE(holdsTheKeyboard(&f));
  pressSpace(f.NotificationTab->SuccessSoundBtn);
  retype(f.NotificationTab->SuccessSoundEdit,
         QString::fromStdString(kvtest::sourceDir() + "/tests/panel/settingsform/ok.wav"));
  QTest::keyClick(f.NotificationTab->SuccessSoundEdit, Qt::Key_Return);
  pump(100);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(p.panel.Settings.SmtpServer, "mail.example.org");
  bool ticked = false;
  whileOpen(p, [&] { ticked = f.NotificationTab->SuccessSoundBtn->isChecked(); });
  EXPECT_TRUE(ticked);
}

// The darkest grey of a part of an image.
int darkest(const QImage& image, const QRect& part) {
  int dark = 255;
  const QRect inside = part.adjusted(2, 2, -2, -2) & image.rect();
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x)
      dark = std::min(dark, qGray(image.pixel(x, y)));
  return dark;
}

// With "No border" and "Transparent" chosen, the two colour Selects are greyed as "Width"
// beside them is, on the screen.
TEST(SettingsFormScreen, DisabledColourSelectsAreGreyed) {
  kvtest::Stage stage;
  Program p(stage);
  TAKelvaneSettings& s = p.panel.Settings;
  s.HostList = {"a.example=0"};
  s.Flags.set(fTrayEnabled);
  s.TraySkinID = 0;
  s.Flags.set(fTrayNoBorder);
  s.Flags.set(fTrayTransparent);
  s.TrayBorderColor = 0xFFFFFF;
  s.TrayBgColor = 0xFFFFFF;
  p.panel.OpenTrayConfig = true;
  TKVPanelSettingsForm& f = p.settings;
  whileOpen(p, [&] {
    ASSERT_EQ(f.ActivePageIndex(), 1);
    const QImage image = shot(&f);
    image.save(picture(QStringLiteral("disabled-selects")));
    const qreal scale = image.width() / qreal(f.width());
    auto onImage = [&](QWidget* w) {
      const QRect r(w->mapTo(&f, QPoint(0, 0)), w->size());
      return QRect((QPointF(r.topLeft()) * scale).toPoint(), (QSizeF(r.size()) * scale).toSize());
    };
    const int disabledText =
        qGray(f.TrayTab->palette().color(QPalette::Disabled, QPalette::WindowText).rgb());
    for (TKVColorPanel* select :
         {f.TrayTab->TrayClockBorderColorPanel, f.TrayTab->TrayClockBackgroundColorPanel}) {
      SCOPED_TRACE(select->objectName().toStdString());
      ASSERT_FALSE(select->isEnabled());
      EXPECT_GE(darkest(image, onImage(select)), disabledText - 8);
    }
    // The text colour's Select, enabled, draws its caption in black on white.
    EXPECT_LT(darkest(image, onImage(f.TrayTab->TrayClockTextColorPanel)), 60);
  });
}

// The Tray Clock page opens without a sideways scroll bar in every layout choice, and at the
// largest display size the preview shows the clock whole: the text's box inside the preview,
// as tall and wide as the text it shows.
TEST(SettingsFormScreen, TrayClockPageFitsAndShowsTheClockWhole) {
  kvtest::Stage stage;
  Program p(stage);
  TAKelvaneSettings& s = p.panel.Settings;
  s.HostList = {"a.example=0"};
  s.Flags.set(fTrayEnabled);
  s.Flags.set(fTrayDate);
  s.Flags.set(fTraySeconds);
  s.Flags.set(fTrayWeekday);
  p.panel.OpenTrayConfig = true;
  TKVPanelSettingsForm& f = p.settings;
  TKVSettingsTrayClockPage* page = f.TrayTab;
  for (const int layout : {0, 1, 2}) {
    SCOPED_TRACE(layout);
    s.TraySkinID = layout == 2 ? 0 : 3;
    s.Flags.set(fTrayEnabled, layout > 0);
    s.TrayTextSize = 48;
    whileOpen(p, [&] {
      ASSERT_EQ(f.ActivePageIndex(), 1);
      ASSERT_EQ(page->TrayClockLayoutCombo->currentIndex(), layout);
      pump(300);
      shot(&f).save(picture(QStringLiteral("tray-layout%1").arg(layout)));
      // A screen too narrow for the dialog's whole width (1024 px at 150 %) lets it scroll.
      if (f.width() >= f.maximumWidth()) {
        EXPECT_FALSE(f.PageScroll->horizontalScrollBar()->isVisible())
            << "page " << f.PageScroll->widget()->width() << " in "
            << f.PageScroll->viewport()->width();
      }
      if (layout == 0) return;
      const QRect preview = page->TrayClockPreviewPanel->rect();
      const QRect box(page->TrayClockBorderPanel->pos(), page->TrayClockBorderPanel->size());
      EXPECT_TRUE(preview.contains(box))
          << box.x() << "," << box.y() << " " << box.width() << "x" << box.height() << " in "
          << preview.width() << "x" << preview.height();
      QWidget* face = page->TrayClockDisplayPanel;
      const QFontMetrics text(face->font());
      EXPECT_GE(face->height(), text.height()) << face->font().pixelSize();
      EXPECT_GE(face->width(), text.horizontalAdvance(page->TrayClockDisplayPanel->Caption));
    });
  }
}

// The texts of the language end their questions and exclamations as it writes them; the
// server list names its countries and the Skin menu its skins in it, also after a change of
// language while the program runs; the host file keeps its own names.
TEST(SettingsFormScreen, TextsAndNamesOfTheLanguage) {
  const struct {
    const char* id;
    const char* sweden;
    const char* kingdom;
    QStringList skins;  // in the order of the skins' files: Daylight, Graphite
  } languages[] = {
      {"00000409", "Sweden", "United Kingdom", {"Daylight", "Graphite"}},
      {"00000407", "Schweden", "Vereinigtes Königreich", {"Tageslicht", "Graphit"}},
  };
  kvtest::Stage stage;
  Program p(stage);
  // The run's language first, then the other.
  QStringList order{gLanguage};
  for (const auto& l : languages)
    if (gLanguage != QLatin1String(l.id)) order << QLatin1String(l.id);
  for (const QString& id : order) {
    SCOPED_TRACE(id.toStdString());
    if (id != gLanguage) p.setLanguage(qPrintable(id));
    const auto* names = &languages[0];
    for (const auto& l : languages)
      if (id == QLatin1String(l.id)) names = &l;
    for (const QString& line : p.panel.StringTable->Data())
      EXPECT_FALSE(line.endsWith(QLatin1String(" !")) || line.endsWith(QLatin1String(" ?")))
          << line.toStdString();
    QStringList skins;
    for (QAction* item : p.panel.SkinItems->actions())
      if (item->data().toInt() > 0) skins << item->text().remove(u'&');
    EXPECT_EQ(skins, names->skins);

    p.hosts.show();
    pump(300);
    QMap<QString, QString> shown, kept;
    for (QTreeWidgetItem* row : p.hosts.HostList->Rows())
      shown[row->text(THostListView::hcName)] = row->text(THostListView::hcCountry);
    for (const THostEntry& e : p.hosts.Hosts()) kept[e.Host] = e.Country;
    EXPECT_EQ(shown.value(QStringLiteral("ntp.se")), QString::fromUtf8(names->sweden));
    EXPECT_EQ(shown.value(QStringLiteral("ntp1.npl.co.uk")), QString::fromUtf8(names->kingdom));
    EXPECT_EQ(kept.value(QStringLiteral("ntp.se")), QStringLiteral("Sweden"));
    shot(&p.hosts).save(picture(QStringLiteral("servers-") + id));
    p.hosts.reject();
    pump(100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "settings_form_screen: run it on an X server (screenshot.sh)\n");
    return 77;
  }
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == QLatin1String("--language") && i + 1 < argc)
      gLanguage = QString::fromLocal8Bit(argv[++i]);
    else if (arg.endsWith(QLatin1String(".png")))
      gOut = arg;
  }
  return RUN_ALL_TESTS();
}
