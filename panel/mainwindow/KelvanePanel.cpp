// The panel's main window: its controls and menus, the start (one panel a session), the
// messages other programs send it, hiding in the tray and closing, and the wiring of every
// command to the part of the window that carries it out.
#include "panel/mainwindow/KelvanePanel.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWindowStateChangeEvent>
#include <cstdio>
#include <exception>
#include <functional>

#include "components/controls/ADigitalDisplay.h"
#include "components/controls/ContextMenuKeys.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/system/AServiceHandler.h"
#include "components/system/ASystemInfo.h"
#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/EffectPlayer.h"
#include "panel/mainwindow/KelvanePanelMenus.h"
#include "panel/mainwindow/PanelControls.h"
#include "panel/skinpack/FocusFrame.h"
#include "panel/skinpack/SkinPack.h"
#include "platform/core/paths.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "settings/gui/ScreenFit.h"

namespace winmsg = platform::winmsg;
using namespace kelvane::panelcontrols;

namespace {

// Sizes of the digit displays: day, date, time (the difference panel: arrows, value, unit).
constexpr QSize kDaySize{60, 32};
constexpr QSize kDateSize{160, 32};
constexpr QSize kTimeSize{150, 32};
constexpr QSize kUnitSize{90, 32};

}  // namespace

TKelvanePanel::TKelvanePanel(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("KelvanePanel"));
  setWindowTitle(QStringLiteral("Kelvane"));
  QFont font(QStringLiteral("Sans Serif"));
  font.setPointSize(8);
  setFont(font);

  createTexts();
  createImages();
  createControls();
  createMenus();
  // With the menu and tool bar hidden, the view menu by the keyboard is the one way back to
  // them: the Menu key and Shift+F10 open it wherever the focus is in the window.
  TContextMenuKeys::Install();
  createTimers();
  createHooks();
  createTrayIcon();

  const TPartCalls calls = partCalls();
  createDisplay(calls);
  createServiceControl(calls);
  createViews(calls);

  // The session asks before it ends: the close that follows ends the program.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { WMQueryEnd(); });

  connectHandlers();
  Views->UpdateView();
  Views->Layout().Update();

  Display->LastSyncTime = 0;
  ExitRequested = false;
}

void TKelvanePanel::createTexts() {
  // The skin in effect until another is chosen.
  SkinData = new TbsSkinData(this);
  SkinData->setObjectName(QStringLiteral("SkinData"));
  SkinData->LoadCompressedStoredSkin();

  StringTable = new TAStringTable(this);
  StringTable->setObjectName(QStringLiteral("StringTable"));
  QStringList lines;
  for (std::size_t i = 0; i < kPanelStringTableCount; ++i)
    lines << QString::fromUtf8(kPanelStringTable[i].key) + u'=' +
                 QString::fromUtf8(kPanelStringTable[i].text);
  StringTable->SetStrings(lines);

  Language = new TASimpleLanguage(this);
  Language->setObjectName(QStringLiteral("Language"));
  Language->Primary = true;
}

void TKelvanePanel::createTimers() {
  LocalTimer = new QTimer(this);
  LocalTimer->setObjectName(QStringLiteral("LocalTimer"));
  LocalTimer->setInterval(500);
  LocalTimer->start();
  StartTimer = new QTimer(this);
  StartTimer->setObjectName(QStringLiteral("StartTimer"));
  StartTimer->setInterval(500);
  connect(StartTimer, &QTimer::timeout, this, &TKelvanePanel::StartTimerTimer);
  ServerTimer = new QTimer(this);
  ServerTimer->setObjectName(QStringLiteral("ServerTimer"));
  ServerTimer->setInterval(2000);

  ServiceHandler = new TAServiceHandler(this);
  ServiceHandler->setObjectName(QStringLiteral("ServiceHandler"));
  ServiceHandler->ServiceName = "KelvaneSync";
  ServiceHandler->DisplayName = "Kelvane";
  // The handler holds what names the service; its commands and questions run on threads of
  // their own, each with a handler of its own.
  StatePollTimer = new QTimer(this);
  StatePollTimer->setObjectName(QStringLiteral("StatePollTimer"));
  StatePollTimer->setInterval(1000);
  connect(StatePollTimer, &QTimer::timeout, this, [this] { ServiceControl->pollServiceState(); });
  StatePollTimer->start();
  SystemInfo = new TASystemInfo(this);
  SystemInfo->setObjectName(QStringLiteral("SystemInfo"));
}

void TKelvanePanel::createHooks() {
  SoundPlayer = std::make_unique<TKVEffectPlayer>();
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  FindProgram = [](const char* name) { return SiblingProgram(name); };
  StartProgram = [](const QString& program) {
    return QProcess::startDetached(program, {}, QString::fromStdString(platform::programDir()));
  };
  AskEndProcess = [this](const QString& question, const QString& title) {
    QMessageBox box(QMessageBox::Warning, title, question, QMessageBox::Yes | QMessageBox::No,
                    MessageOwner());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
}

void TKelvanePanel::createTrayIcon() {
  TrayIcon = new TbsTrayIcon(this, this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
  TrayIcon->IconList = TrayImages;
  TrayIcon->IconIndex = 0;
  TrayIcon->PopupMenu = TrayPopup;
  TrayIcon->MinimizedOnStart = true;
}

TKelvanePanel::TPartCalls TKelvanePanel::partCalls() {
  return {
      .Text = [this](const char* key) { return Text(key); },
      .ShowMessage = [this](const QString& text, const QString& caption,
                            bool error) { ShowMessage(text, caption, error); },
      .SetStatusText =
          [this](QLabel* panel, const char* key, const QString& text) {
            Views->StatusBar().SetStatusText(panel, key, text);
          },
      .UpdateView = [this] { Views->UpdateView(); },
      .ReportSaveError =
          [this](const char* what) {
            ShowMessage(Text("SAVE_ERROR") + u' ' + QString::fromUtf8(what), Text("SAVE_CAPTION"),
                        true);
          },
  };
}

void TKelvanePanel::createDisplay(const TPartCalls& calls) {
  // The display reaches these and nothing else of the window.
  Display = std::make_unique<TKelvanePanelDisplay>(TKelvanePanelDisplayWindow{
      .LocalPanel = LocalPanel,
      .LocalDayDisplay = LocalDayDisplay,
      .LocalDateDisplay = LocalDateDisplay,
      .LocalTimeDisplay = LocalTimeDisplay,
      .LocalDaylightLabel = LocalDaylightLabel,
      .LocalSyncLabel = LocalSyncLabel,
      .ServerDayDisplay = ServerDayDisplay,
      .ServerDateDisplay = ServerDateDisplay,
      .ServerTimeDisplay = ServerTimeDisplay,
      .ServerActiveLabel = ServerActiveLabel,
      .ServerErrorLabel = ServerErrorLabel,
      .DiffSyncDisplay = DiffSyncDisplay,
      .DiffDisplay = DiffDisplay,
      .DiffUnitDisplay = DiffUnitDisplay,
      .DiffSyncLabel = DiffSyncLabel,
      .DiffApproxLabel = DiffApproxLabel,
      .DiffMinLabel = DiffMinLabel,
      .DiffMaxLabel = DiffMaxLabel,
      .StatusPanel2 = StatusPanel2,
      .TrayIcon = TrayIcon,
      .Language = Language,
      .Settings = Settings,
      .SoundPlayer = SoundPlayer,
      .Text = calls.Text,
      .SetStatusText = calls.SetStatusText,
      .UpdateView = calls.UpdateView,
  });
}

void TKelvanePanel::createServiceControl(const TPartCalls& calls) {
  // The service control reaches these and nothing else of the window.
  ServiceControl = std::make_unique<TKelvanePanelServiceControl>(
      TKelvanePanelServiceControlWindow{
          .Window = this,
          .ServiceStartItem = ServiceStartItem,
          .ServiceStopItem = ServiceStopItem,
          .TrayServiceStartPopup = TrayServiceStartPopup,
          .TrayServiceStopPopup = TrayServiceStopPopup,
          .ServiceStartBtn = ServiceStartBtn,
          .ServiceStopBtn = ServiceStopBtn,
          .ServerActiveLabel = ServerActiveLabel,
          .StatusPanel1 = StatusPanel1,
          .StopProgress = StopProgress,
          .StatePollTimer = StatePollTimer,
          .ServiceHandler = ServiceHandler,
          .Display = Display.get(),
          .AskEndProcess = AskEndProcess,
          .Text = calls.Text,
          .ShowMessage = calls.ShowMessage,
          .SetStatusText = calls.SetStatusText,
          .UpdateView = calls.UpdateView,
      },
      TPanelSyncRequestsWindow{UpdateBtn, UpdateItem, TrayUpdatePopup, SyncItem, TraySyncPopup,
                               StatusPanel2, Display.get(), Settings, calls.Text, calls.ShowMessage,
                               calls.SetStatusText},
      TPanelSettingsApplyWindow{Settings, FindProgram, StartProgram, calls.Text, calls.ShowMessage,
                                calls.UpdateView});
}

void TKelvanePanel::createViews(const TPartCalls& calls) {
  // Each part of the views reaches what its record names and nothing else of the window.
  const TPanelToolBar tools{ToolBar,        UpdateBtn,  ToolBevel1, ServiceStartBtn,
                            ServiceStopBtn, ToolBevel2, OptionBtn};
  const TPanelClock local{LocalPanel,         LocalDayDisplay, LocalDateDisplay, LocalTimeDisplay,
                          LocalDaylightLabel, LocalSyncLabel,  LocalHideBtn};
  const TPanelClock server{ServerPanel,       ServerDayDisplay,  ServerDateDisplay,
                           ServerTimeDisplay, ServerActiveLabel, ServerErrorLabel,
                           ServerHideBtn};
  const TPanelDifference diff{DiffPanel,       DiffSyncDisplay, DiffDisplay,
                              DiffUnitDisplay, DiffSyncLabel,   DiffApproxLabel,
                              DiffMinLabel,    DiffMaxLabel,    DiffHideBtn};
  Views = std::make_unique<TKelvanePanelViews>(TKelvanePanelViewsWindow{
      .StatusBar = {this, StatusPanel, StatusPanel1, StatusPanel2, StopProgress,
                    ServiceControl.get(), calls.Text},
      .Layout = {this, MainMenuBar, tools, MainPanel, local, server, diff},
      .Commands = {UpdateBtn, UpdateItem, TrayUpdatePopup, SyncItem, TraySyncPopup, OptionBtn,
                   OptionItem, AboutItem, ServiceControl.get(),
                   [this] { return SettingsDialogAvailable(); },
                   [this] { return AboutBoxAvailable(); }},
      .ViewOptions = {{MainMenuBar, ViewMenuItem, ViewMenuPopup},
                      {ToolBar, ViewToolbarItem, ViewToolbarPopup},
                      {StatusPanel, ViewStatusbarItem, ViewStatusbarPopup},
                      {LocalPanel, ViewLocalItem, ViewLocalPopup, LocalHideBtn},
                      {ServerPanel, ViewServerItem, ViewServerPopup, ServerHideBtn},
                      {DiffPanel, ViewDiffItem, ViewDiffPopup, DiffHideBtn},
                      Settings,
                      calls.ReportSaveError},
      .LanguageMenu = {{this, LanguageMenu, LanguageItems, LanguageNoneItem, Settings,
                        calls.ReportSaveError},
                       MainMenuBar,
                       Language},
      .SkinMenu = {{this, SkinMenu, SkinItems, SkinNoneItem, Settings, calls.ReportSaveError},
                   SkinDefaultItem,
                   SkinData,
                   StringTable},
      .SkinColours = {local, server, diff, tools, Display.get(), ActiveImages},
      .Help = {SettingsForm, HostForm, OpenUrl, ServiceControl.get(), calls.Text, calls.ShowMessage,
               [this] { OptionBtnClick(); }, [this] { CloseBtnClick(); },
               [this] { return AboutBoxAvailable(); }, [this] { emit AboutBoxRequested(); },
               HelpMenu, HelpWebsiteItem},
      .Extras = {ExtrasMenu, ExtrasWorldClockItem, ExtrasScheduleItem, ExtrasSeparator,
                 ExtrasClientItem, TrayExtrasSeparator, TrayWorldClockPopup, TraySchedulePopup,
                 FindProgram, StartProgram, calls.Text, calls.ShowMessage},
      .Display = Display.get(),
      .ServiceControl = ServiceControl.get()});
}

// The service control, destroyed with the window, takes back the calls still out: none of
// them reaches the window from then on.
TKelvanePanel::~TKelvanePanel() = default;

void TKelvanePanel::createImages() {
  QStyle* s = style();
  const QStyle::StandardPixmap images[] = {
      QStyle::SP_BrowserReload,           // 0 update
      QStyle::SP_MediaPlay,               // 1 start service
      QStyle::SP_MediaStop,               // 2 stop service
      QStyle::SP_FileDialogContentsView,  // 3 settings
      QStyle::SP_TitleBarMinButton,       // 4 minimize
      QStyle::SP_DialogCloseButton,       // 5 exit
      QStyle::SP_DialogHelpButton,        // 6 help
      QStyle::SP_MessageBoxInformation,   // 7 about
      QStyle::SP_BrowserReload,           // 8 update now
      QStyle::SP_DialogApplyButton,       // 9 adjust system clock
  };
  for (QStyle::StandardPixmap sp : images) ActiveImages << s->standardIcon(sp);
  TrayImages << clockIcon(QColor(0xF4, 0xF7, 0xFA), QColor(0x22, 0x32, 0x46));
}

void TKelvanePanel::createControls() {
  createToolBar();
  MainPanel = new QWidget(this);
  MainPanel->setObjectName(QStringLiteral("MainPanel"));
  createLocalPanel();
  createServerPanel();
  createDiffPanel();
  createStatusBar();
}

void TKelvanePanel::createToolBar() {
  ToolBar = new QWidget(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setAttribute(Qt::WA_StyledBackground);
  SetSkinDataName(ToolBar, "toolpanel");
  auto toolButton = [this](const char* name, const QString& caption, int image, const QString& hint,
                           bool enabled) {
    auto* b = new TbsSkinToolButton(ToolBar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setIcon(ActiveImages.value(image));
    b->setToolTip(hint);
    b->setStatusTip(hint);
    b->setEnabled(enabled);
    SetSkinDataName(b, "button");
    return b;
  };
  UpdateBtn = toolButton("UpdateBtn", QStringLiteral("Update"), 0,
                         QStringLiteral("Requests date and time from server"), false);
  ToolBevel1 = makeBevel("ToolBevel1", ToolBar);
  ServiceStartBtn = toolButton("ServiceStartBtn", QStringLiteral("Start"), 1,
                               QStringLiteral("Starts the time service"), false);
  ServiceStopBtn = toolButton("ServiceStopBtn", QStringLiteral("Stop"), 2,
                              QStringLiteral("Stops the time service"), false);
  ToolBevel2 = makeBevel("ToolBevel2", ToolBar);
  OptionBtn = toolButton("OptionBtn", QStringLiteral("Settings"), 3,
                         QStringLiteral("Opens the settings dialog"), true);
}

void TKelvanePanel::createLocalPanel() {
  LocalPanel = new TbsSkinPanel(QStringLiteral("Local Time"), "displaypanel", MainPanel);
  LocalPanel->setObjectName(QStringLiteral("LocalPanel"));
  LocalDayDisplay = makeDisplay(QStringLiteral("LocalDayDisplay"), QStringLiteral("MON"), kDaySize,
                                LocalPanel, Qt::AlignRight);
  LocalDateDisplay = makeDisplay(QStringLiteral("LocalDateDisplay"), QStringLiteral("01.01.1900"),
                                 kDateSize, LocalPanel, Qt::AlignRight);
  LocalTimeDisplay = makeDisplay(QStringLiteral("LocalTimeDisplay"), QStringLiteral("00:00:00"),
                                 kTimeSize, LocalPanel, Qt::AlignHCenter);
  LocalDaylightLabel = makeStatusLabel(QStringLiteral("LocalDaylightLabel"), QStringLiteral("DST"),
                                       QStringLiteral("Daylight Saving Time"), LocalPanel);
  LocalSyncLabel = makeStatusLabel(QStringLiteral("LocalSyncLabel"), QStringLiteral("Sync"),
                                   QStringLiteral("Clock is synchronized"), LocalPanel);
  LocalHideBtn = makeHideButton(QStringLiteral("LocalHideBtn"), LocalPanel);
}

void TKelvanePanel::createServerPanel() {
  ServerPanel = new TbsSkinPanel(QStringLiteral("Server Time"), "displaypanel", MainPanel);
  ServerPanel->setObjectName(QStringLiteral("ServerPanel"));
  ServerDayDisplay = makeDisplay(QStringLiteral("ServerDayDisplay"), QStringLiteral("MON"),
                                 kDaySize, ServerPanel, Qt::AlignRight);
  ServerDateDisplay = makeDisplay(QStringLiteral("ServerDateDisplay"), QStringLiteral("01.01.1900"),
                                  kDateSize, ServerPanel, Qt::AlignRight);
  ServerTimeDisplay = makeDisplay(QStringLiteral("ServerTimeDisplay"), QStringLiteral("00:00:00"),
                                  kTimeSize, ServerPanel, Qt::AlignHCenter);
  ServerActiveLabel = makeStatusLabel(QStringLiteral("ServerActiveLabel"), QStringLiteral("Active"),
                                      QStringLiteral("Time client is active"), ServerPanel);
  ServerErrorLabel = makeStatusLabel(QStringLiteral("ServerErrorLabel"), QStringLiteral("Error"),
                                     QStringLiteral("An error occured"), ServerPanel);
  ServerHideBtn = makeHideButton(QStringLiteral("ServerHideBtn"), ServerPanel);
}

void TKelvanePanel::createDiffPanel() {
  DiffPanel = new TbsSkinPanel(QStringLiteral("Time Difference"), "displaypanel", MainPanel);
  DiffPanel->setObjectName(QStringLiteral("DiffPanel"));
  DiffSyncDisplay = makeDisplay(QStringLiteral("DiffSyncDisplay"), QString(), kDaySize, DiffPanel,
                                Qt::AlignRight);
  DiffSyncDisplay->hide();
  DiffDisplay = makeDisplay(QStringLiteral("DiffDisplay"), QStringLiteral("+0.000"), kDateSize,
                            DiffPanel, Qt::AlignRight);
  DiffUnitDisplay = makeDisplay(QStringLiteral("DiffUnitDisplay"), QStringLiteral("Sec."),
                                kUnitSize, DiffPanel, Qt::AlignHCenter);
  DiffSyncLabel =
      makeStatusLabel(QStringLiteral("DiffSyncLabel"), QStringLiteral("Sync"),
                      QStringLiteral("The clock was set during synchronization"), DiffPanel);
  DiffApproxLabel =
      makeStatusLabel(QStringLiteral("DiffApproxLabel"), QStringLiteral("Approx"),
                      QStringLiteral("Successive approximation is in progress"), DiffPanel);
  DiffMinLabel =
      makeStatusLabel(QStringLiteral("DiffMinLabel"), QStringLiteral("Min."),
                      QStringLiteral("The minimum allowed time difference is reached"), DiffPanel);
  DiffMaxLabel =
      makeStatusLabel(QStringLiteral("DiffMaxLabel"), QStringLiteral("Max."),
                      QStringLiteral("The maximum allowed time difference is reached"), DiffPanel);
  DiffHideBtn = makeHideButton(QStringLiteral("DiffHideBtn"), DiffPanel);
}

void TKelvanePanel::createStatusBar() {
  // The bar says what came while the user worked elsewhere; a text it cuts is read whole in
  // its tooltip, which shows on the window also while another one is active.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  StatusPanel = new QWidget(this);
  StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  StatusPanel->setAttribute(Qt::WA_StyledBackground);
  SetSkinDataName(StatusPanel, "statusbar");
  StatusPanel1 = new TbsSkinStatusPanel(StatusPanel);
  StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
  SetSkinDataName(StatusPanel1, "statuspanel");
  StatusPanel2 = new TbsSkinStatusPanel(StatusPanel);
  StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
  SetSkinDataName(StatusPanel2, "statuspanel");
  // They show host names and error texts from outside: never as rich text.
  StatusPanel1->setTextFormat(Qt::PlainText);
  StatusPanel2->setTextFormat(Qt::PlainText);
  StopProgress = new QProgressBar(StatusPanel);
  StopProgress->setObjectName(QStringLiteral("StopProgress"));
  SetSkinDataName(StopProgress, "gauge");
  StopProgress->setTextVisible(false);
  StopProgress->hide();
}

void TKelvanePanel::createMenus() {
  TKelvanePanelMenus menus(*this);
  menus.Create();
}

TPanelArguments TKelvanePanel::ParseArguments(const QStringList& arguments) {
  TPanelArguments a;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString arg = arguments[i].toLower();
    if (arg == u"-tray") a.StartInTray = true;
    if (arg == u"-trayconfig") a.OpenTrayConfig = true;
  }
  return a;
}

QPoint TKelvanePanel::WindowPosition(int left, int top, QSize screen, QSize window) {
  // Integer division rounds toward zero, as the centring wants.
  if (left <= 0 || left >= screen.width()) left = (screen.width() - window.width()) / 2;
  if (top <= 0 || top >= screen.height()) top = (screen.height() - window.height()) / 2;
  return QPoint(left, top);
}

QString TKelvanePanel::SiblingProgram(const char* name) {
  const std::string dir = platform::programDir();
  for (const std::string& file : {std::string(name) + ".exe", std::string(name)}) {
    const std::string path = platform::resolveCaseInsensitive(dir, file);
    if (platform::fileExists(path)) return QString::fromStdString(path);
  }
  return QString();
}

void TKelvanePanel::EnumPanelWindows(intptr_t lParam) {
  // A window that does not answer in time is passed over, so a hung panel cannot keep a
  // second start from ending.
  winmsg::enumWindows([lParam](const winmsg::Window& w) {
    if (w.className == PanelWindowClass)
      winmsg::sendMessage(w, winmsg::WM_ACTIVATEPANEL, 0, lParam);
    return true;
  });
}

bool TKelvanePanel::FormCreate(const QStringList& arguments) {
  const TPanelArguments args = ParseArguments(arguments);
  StartInTray = args.StartInTray;
  OpenTrayConfig = args.OpenTrayConfig;

  // One panel a session. The lock behind the mutex dies with its process, so a panel that
  // crashed does not keep the next one from starting.
  auto mutex = std::make_unique<winmsg::NamedMutex>(PanelMutexName);
  // A lock that cannot be had is no panel running: the user learns why this one does not.
  if (!mutex->isValid()) {
    StartError = "The panel cannot start: " + mutex->errorText();
    return false;
  }
  if (mutex->alreadyExisted()) {
    mutex.reset();
    EnumPanelWindows(OpenTrayConfig ? 1 : 0);
    return false;
  }
  InstanceMutex = std::move(mutex);
  endpoint_ = std::make_unique<winmsg::WindowEndpoint>(
      PanelWindowClass, [this](const winmsg::Message& m) { return Dispatch(m); });
  // Without its window neither the service's messages nor a second panel reach this one.
  if (!endpoint_->isOpen()) {
    StartError = "The panel cannot start: " + endpoint_->errorText();
    return false;
  }

  TrayIcon->MinimizedOnStart = true;
  TrayIcon->MinimizeToTray = true;
  TrayIcon->SetIconVisible(true);

  // The status poll. Results come by message, but one the panel missed (it was not running,
  // or the message timed out) must still show, so the stored status is read on every system.
  ServerTimer->start();

  Views->Extras().Show();
  setWindowTitle(QStringLiteral("Kelvane"));
  ServiceHandler->BinaryPath = platform::programDir() + "/KelvaneSync";

  // A damaged value in the registry must not keep the panel from starting: the user sees
  // what went wrong and gets the panel with what could be read.
  std::vector<platform::LocalText> notes;
  try {
    Settings.Load();
    notes = Settings.Notes;
  } catch (const std::exception& e) {
    // What the load noted before it stopped is said as well.
    notes = Settings.Notes;
    showStartError(e.what());
  }
  try {
    Display->ClockStatus.ReadStatus();
  } catch (const std::exception& e) {
    showStartError(e.what());
  }

  Views->SkinMenu().LoadSkinList();
  Views->SkinMenu().ShowStored(QString::fromStdString(Settings.Skin()), notes);
  Views->LanguageMenu().LoadLanguageList();
  Views->LanguageMenu().ShowStored(QString::fromStdString(Settings.Language()), notes);

  // Hints reach the status bar through the event filter installed with the window.

  Display->LastSyncTime = Display->ClockStatus.DateTime;
  Display->ShowingStoredStatus = true;
  Display->ShowSyncStatus(QString::fromStdString(Display->ClockStatus.Host),
                          Display->ClockStatus.Mode, Display->LastSyncTime,
                          Display->ClockStatus.Diff, false);
  Display->ShowingStoredStatus = false;
  Display->NoSyncWarned = false;

  // The window gets its size before its place, so centring uses the size it will have.
  Views->UpdateView();
  Views->Layout().Update();
  readPosition(notes);
  showStartNotes(notes);
  StartTimer->start();
  return true;
}

void TKelvanePanel::showStartError(const char* text) {
  // The start goes on underneath; the box is the main window's, as every box of the panel is.
  ShowMessage(QString::fromUtf8(text), windowTitle(), true);
}

void TKelvanePanel::showStartNotes(const std::vector<platform::LocalText>& notes) {
  if (notes.empty()) return;
  // Said in the window, in the language chosen, and on stderr for a log of the session.
  QString text = Text("SETTINGS_NOTES");
  for (const platform::LocalText& note : notes) {
    std::fprintf(stderr, "KelvaneCfg: %s\n", note.text.c_str());
    text += u'\n' + LocalTextOf(StringTable, note);
  }
  ShowMessage(text, windowTitle(), false);
}

void TKelvanePanel::readPosition(std::vector<platform::LocalText>& notes) {
  int left = 0, top = 0;
  platform::Registry reg(platform::Hive::CurrentUser);
  // A value of the wrong type counts as missing, said: the window opens where it fits.
  if (reg.openKeyReadOnly(WindowKey)) {
    left = reg.readIntegerOrNote("Left", notes).value_or(0);
    top = reg.readIntegerOrNote("Top", notes).value_or(0);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screenSize = screen ? screen->geometry().size() : QSize(0, 0);
  move(WindowPosition(left, top, screenSize, frameGeometry().size()));
  // A place stored on another screen, or at another scale, may leave part of the window, its
  // status bar or its buttons, off this one: it is brought wholly onto it.
  KeepOnScreen(this);
}

void TKelvanePanel::writePosition() {
  platform::Registry reg(platform::Hive::CurrentUser);
  if (!reg.openKey(WindowKey, true)) {
    qWarning("KelvaneCfg: %s", reg.failure().c_str());
    return;
  }
  try {
    reg.writeInteger("Left", x());
    reg.writeInteger("Top", y());
  } catch (const std::exception& e) {
    qWarning("KelvaneCfg: %s", e.what());
  }
}

intptr_t TKelvanePanel::Dispatch(const winmsg::Message& message) {
  switch (message.msg) {
    case winmsg::WM_QUERYENDSESSION:
      return WMQueryEnd();
    case winmsg::WM_COPYDATA:
      return Display->WMCopyData(message);
    case winmsg::WM_ACTIVATEPANEL:
      WMActivatePanel(message.lParam);
      return 0;
    default:
      return 0;
  }
}

void TKelvanePanel::WMActivatePanel(intptr_t lParam) {
  TrayIcon->ShowMainForm();
  if (lParam != 0) {
    StartInTray = false;
    OpenTrayConfig = true;
    StartTimer->start();
  }
}

intptr_t TKelvanePanel::WMQueryEnd() {
  ExitRequested = true;
  return 1;
}

void TKelvanePanel::StartTimerTimer() {
  StartTimer->stop();
  if (!StartInTray)
    TrayIcon->ShowMainForm();
  else if (!TrayIcon->TrayAvailable)
    TrayIcon->HideMainForm();  // no tray to wait in: the window waits minimized
  if (OpenTrayConfig && !(SettingsForm && SettingsForm->isVisible()))
    emit SettingsDialogRequested(1);
}

void TKelvanePanel::hideInTray() {
  TrayIcon->MinimizeToTray = true;
  TrayIcon->SetIconVisible(true);
  TrayIcon->HideMainForm();
}

void TKelvanePanel::CloseBtnClick() {
  hideInTray();
}

void TKelvanePanel::MinimizePopupClick() {
  hideInTray();
}

void TKelvanePanel::AppEventsMinimize() {
  hideInTray();
}

void TKelvanePanel::TrayOpenPopupClick() {
  TrayIcon->ShowMainForm();
}

void TKelvanePanel::ExitItemClick() {
  ExitRequested = true;
  close();
}

bool TKelvanePanel::FormCloseQuery() {
  if (!ExitRequested) {
    hideInTray();
    return false;
  }
  writePosition();
  endpoint_.reset();
  InstanceMutex.reset();
  return true;
}

void TKelvanePanel::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  // Closing the main window ends the program, whatever other windows are open.
  QCoreApplication::quit();
}

void TKelvanePanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first showing gives the focus a place, so the first key lands where the frame shows
  // it; later showings keep the place the user left it.
  if (!focusWidget()) FocusFirstControl();
  // Its size is final only now (the views and the skin set it), and the screen may have
  // changed while it was hidden in the tray.
  KeepOnScreen(this);
}

void TKelvanePanel::FocusFirstControl() {
  // Settings first: a blind Space there opens a dialog that Cancel leaves, where on Update,
  // Stop or a hide button it would act at once.
  QWidget* first = nullptr;
  if (OptionBtn->isVisibleTo(this) && OptionBtn->isEnabled()) first = OptionBtn;
  for (QWidget* w = nextInFocusChain(); !first && w && w != this; w = w->nextInFocusChain())
    if (w->window() == this && w->isVisibleTo(this) && w->isEnabled() &&
        (w->focusPolicy() & Qt::TabFocus))
      first = w;
  if (first) first->setFocus(Qt::TabFocusReason);
}

void TKelvanePanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  auto* e = static_cast<QWindowStateChangeEvent*>(event);
  // Minimizing puts the window into the tray (without a tray it just stays minimized). The
  // hiding waits for the state change to finish.
  if ((windowState() & Qt::WindowMinimized) && !(e->oldState() & Qt::WindowMinimized))
    QTimer::singleShot(0, this, [this] { AppEventsMinimize(); });
}

QString TKelvanePanel::Text(const char* key) const {
  return StringTable->Values(QString::fromLatin1(key));
}

void TKelvanePanel::connectHandlers() {
  auto onClick = [this](QToolButton* b, std::function<void()> handler) {
    connect(b, &QToolButton::clicked, this, [handler] { handler(); });
  };
  auto onTrigger = [this](QAction* a, std::function<void()> handler) {
    connect(a, &QAction::triggered, this, [handler] { handler(); });
  };
  onClick(OptionBtn, [this] { OptionBtnClick(); });
  onTrigger(OptionItem, [this] { OptionBtnClick(); });

  onTrigger(AboutItem, [this] { Views->Help().AboutItemClick(); });
  onTrigger(HelpTopicItem, [this] { Views->Help().HelpTopicItemClick(); });
  onTrigger(HelpSearchItem, [this] { Views->Help().HelpSearchItemClick(); });
  onTrigger(HelpWebsiteItem, [this] { Views->Help().HelpWebsiteItemClick(); });

  connect(LocalTimer, &QTimer::timeout, this, [this] { Display->LocalTimerTimer(); });
  connect(ServerTimer, &QTimer::timeout, this, [this] { Display->ServerTimerTimer(); });

  // The Ctrl keys act only while the main window is the active one: Ctrl+A sets the clock
  // whatever the thresholds say and must never fire from an edit box of another window.
  for (Qt::Key key : {Qt::Key_S, Qt::Key_U, Qt::Key_A, Qt::Key_M}) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this,
            [this, key] { Views->Help().AppEventsShortCut(key, Qt::ControlModifier); });
  }
  // F1 and the hints work in every window of the program.
  qApp->installEventFilter(this);
}

bool TKelvanePanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    Views->StatusBar().ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
  } else if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1 && Views->Help().AppEventsShortCut(Qt::Key_F1, key->modifiers()))
      return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TKelvanePanel::connectNotify(const QMetaMethod& signal) {
  QWidget::connectNotify(signal);
  if (signal == QMetaMethod::fromSignal(&TKelvanePanel::SettingsDialogRequested) ||
      signal == QMetaMethod::fromSignal(&TKelvanePanel::AboutBoxRequested))
    Views->UpdateView();
}

void TKelvanePanel::disconnectNotify(const QMetaMethod& signal) {
  QWidget::disconnectNotify(signal);
  // Qt may call this with the object's connection lock held (a receiver being destroyed, say),
  // and UpdateView asks isSignalConnected, which takes that lock: look again from the loop.
  if (signal == QMetaMethod::fromSignal(&TKelvanePanel::SettingsDialogRequested) ||
      signal == QMetaMethod::fromSignal(&TKelvanePanel::AboutBoxRequested))
    QMetaObject::invokeMethod(
        this, [this] { Views->UpdateView(); }, Qt::QueuedConnection);
}

bool TKelvanePanel::SettingsDialogAvailable() const {
  return isSignalConnected(QMetaMethod::fromSignal(&TKelvanePanel::SettingsDialogRequested));
}

bool TKelvanePanel::AboutBoxAvailable() const {
  return isSignalConnected(QMetaMethod::fromSignal(&TKelvanePanel::AboutBoxRequested));
}

QWidget* TKelvanePanel::MessageOwner() {
  // A dialog shown modally blocks the main window: a box on the main window would stand
  // behind the dialog's modality, and the keys may never reach it.
  QWidget* owner = QApplication::activeModalWidget();
  // A box owns no other box: it deletes what it owns when it closes.
  while (qobject_cast<QMessageBox*>(owner))
    owner = owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
  return owner && owner != this && owner->isVisible() ? owner : this;
}

void TKelvanePanel::ShowMessage(const QString& text, const QString& caption, bool error) {
  // On the window the user is in, but without a nested event loop: results and state reports
  // keep coming while the box waits for its OK.
  auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information, caption,
                              text, QMessageBox::Ok, MessageOwner());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void TKelvanePanel::OptionBtnClick() {
  if (SettingsForm && SettingsForm->isVisible()) return;
  // The dialog itself opens on the Tray Clock page while OpenTrayConfig is set.
  emit SettingsDialogRequested(-1);
}
