#pragma once
// The panel's main window: the clocks, the service commands and the settings, with a tray
// icon. One panel runs per user session: a second start hands its wish (show the window,
// maybe open the tray-clock settings) to the first through the window class "TKelvanePanel"
// and ends. Closing the window only hides it in the tray; Exit, or the session ending, ends
// the program and keeps the window's position for the next start. The window owns its
// display (clocks and results), its views (menus, bars, languages, skins, help) and its
// service control (the service's state and commands, the settings' save).
//
// Failures: what the user asked for and did not happen is shown in a message box; the
// service's own failures arrive as results and in the status bar.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "panel/common/CheckedHook.h"
#include "panel/mainwindow/KelvanePanelDisplay.h"
#include "panel/mainwindow/KelvanePanelServiceControl.h"
#include "panel/mainwindow/KelvanePanelViews.h"
#include "platform/core/datetime.h"
#include "platform/core/localtext.h"
#include "platform/winmsg/winmsg.h"
#include "settings/AKelvaneSettings.h"
#include "settings/Programs.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QTimer;
class QToolButton;
class QFrame;
class TADigitalDisplay;
class TAServiceHandler;
enum TAServiceStatus : uint8_t;
class TASystemInfo;
class TKVSoundPlayer;
namespace platform {
class Registry;
}
class TAStringTable;
class TASimpleLanguage;
class TbsSkinData;
class TbsSkinPanel;
class TbsSkinStatusPanel;
class TbsTrayIcon;

// HKCU key of the window's position ("Left", "Top").
inline constexpr const char* WindowKey = "Software\\KelvaneSync\\Window";
// The single-instance mutex.
inline constexpr const char* PanelMutexName = "$$$KelvaneCfg";

struct TPanelArguments {
  bool StartInTray = false;     // "-tray": the window is not shown at start
  bool OpenTrayConfig = false;  // "-trayconfig": open the tray-clock settings at start
};

class TKelvanePanel : public QWidget {
  Q_OBJECT

 public:
  explicit TKelvanePanel(QWidget* owner = nullptr);
  ~TKelvanePanel() override;

  // Each argument after the program's name, lower-cased, compared as a whole.
  static TPanelArguments ParseArguments(const QStringList& arguments);
  // Where the window goes: a stored coordinate at or below 0, or at or beyond the screen's
  // extent, centres the window on that axis.
  static QPoint WindowPosition(int left, int top, QSize screen, QSize window);
  // Sends WM_ACTIVATEPANEL with lParam to every window of the panel's class.
  static void EnumPanelWindows(intptr_t lParam);
  // The file of a program beside the panel ("KVWorldClock", also with ".exe", found without
  // regard to case); empty when it is not there.
  static QString SiblingProgram(const char* name);

  // Start-up. False when another panel runs: it has been asked to show itself and this
  // program is to end without showing anything. False too, with StartError saying why, when
  // the single-instance lock cannot be taken at all.
  bool FormCreate(const QStringList& arguments);
  std::string StartError;

  // The window's message map: what other programs send to the window class.
  intptr_t Dispatch(const platform::winmsg::Message& message);
  void WMActivatePanel(intptr_t lParam);
  intptr_t WMQueryEnd();
  // A text of the panel's string table, as it is; empty for a missing key.
  QString Text(const char* key) const;
  void OptionBtnClick();
  // Whether a settings dialog (an About box) answers SettingsDialogRequested
  // (AboutBoxRequested); the commands that open it are enabled only then.
  bool SettingsDialogAvailable() const;
  bool AboutBoxAvailable() const;

  // Shows a message on the window without a nested event loop: results and state reports keep
  // coming while the box waits for its OK.
  void ShowMessage(const QString& text, const QString& caption, bool error);
  // The window a message box of the panel belongs to: the dialog the user is in when one is
  // shown modally (its help or its save asks through the main window), else the main window.
  QWidget* MessageOwner();

  // Handlers.
  void StartTimerTimer();
  void CloseBtnClick();
  void ExitItemClick();
  void TrayOpenPopupClick();
  void MinimizePopupClick();
  void AppEventsMinimize();
  // Whether the window may close now; otherwise it is hidden in the tray instead.
  bool FormCloseQuery();
  // Puts the focus where a start leaves it: on Settings, or where the tool bar is hidden or
  // Settings cannot be used, on the first control of the window that can be.
  void FocusFirstControl();

  // The parts of the window, each a class of its own.
  std::unique_ptr<TKelvanePanelDisplay> Display;
  std::unique_ptr<TKelvanePanelViews> Views;
  std::unique_ptr<TKelvanePanelServiceControl> ServiceControl;

  // Own members.
  std::unique_ptr<platform::winmsg::NamedMutex> InstanceMutex;
  bool ExitRequested = false;
  bool StartInTray = false;
  bool OpenTrayConfig = false;
  TAKelvaneSettings Settings;

  // The settings dialog, once it exists; the tray-clock page is not requested while it shows.
  // F1 reads the page it shows from its property "ActivePageIndex" (0 to 8).
  QPointer<QWidget> SettingsForm;
  // The server list, once it exists; F1 reads its "ActivePageIndex" too.
  QPointer<QWidget> HostForm;

  // Where the panel reaches outside itself; tests put their own in.
  // Opens a document or web page in the desktop's program for it; false when none did.
  TCheckedHook<QUrl> OpenUrl;
  // The file of a program beside the panel (SiblingProgram); empty when it is not there.
  std::function<QString(const char* name)> FindProgram;
  // Starts a program detached from the panel, in the panel's folder; false when it did not
  // start.
  TCheckedHook<QString> StartProgram;
  // Asks whether to end the process of a service that did not stop in time, in a box titled
  // with the act it belongs to; true for yes.
  std::function<bool(const QString& question, const QString& title)> AskEndProcess;
  std::unique_ptr<TKVSoundPlayer> SoundPlayer;

  // Controls, from top to bottom.
  QMenuBar* MainMenuBar = nullptr;
  QWidget* ToolBar = nullptr;
  QToolButton* UpdateBtn = nullptr;
  QFrame* ToolBevel1 = nullptr;
  QToolButton* ServiceStartBtn = nullptr;
  QToolButton* ServiceStopBtn = nullptr;
  QFrame* ToolBevel2 = nullptr;
  QToolButton* OptionBtn = nullptr;
  QWidget* MainPanel = nullptr;
  TbsSkinPanel* LocalPanel = nullptr;
  TADigitalDisplay* LocalDayDisplay = nullptr;
  TADigitalDisplay* LocalDateDisplay = nullptr;
  TADigitalDisplay* LocalTimeDisplay = nullptr;
  QLabel* LocalDaylightLabel = nullptr;
  QLabel* LocalSyncLabel = nullptr;
  QToolButton* LocalHideBtn = nullptr;
  TbsSkinPanel* ServerPanel = nullptr;
  TADigitalDisplay* ServerDayDisplay = nullptr;
  TADigitalDisplay* ServerDateDisplay = nullptr;
  TADigitalDisplay* ServerTimeDisplay = nullptr;
  QLabel* ServerActiveLabel = nullptr;
  QLabel* ServerErrorLabel = nullptr;
  QToolButton* ServerHideBtn = nullptr;
  TbsSkinPanel* DiffPanel = nullptr;
  TADigitalDisplay* DiffSyncDisplay = nullptr;
  TADigitalDisplay* DiffDisplay = nullptr;
  TADigitalDisplay* DiffUnitDisplay = nullptr;
  QLabel* DiffSyncLabel = nullptr;
  QLabel* DiffApproxLabel = nullptr;
  QLabel* DiffMinLabel = nullptr;
  QLabel* DiffMaxLabel = nullptr;
  // The stop's time running out, shown in the status bar while a stop waits for the service.
  QProgressBar* StopProgress = nullptr;
  // Asks the service's state every second, off the window's thread (a service that does not
  // answer holds each question for a while), and shows it when it changed.
  QTimer* StatePollTimer = nullptr;
  QToolButton* DiffHideBtn = nullptr;
  QWidget* StatusPanel = nullptr;
  TbsSkinStatusPanel* StatusPanel1 = nullptr;
  TbsSkinStatusPanel* StatusPanel2 = nullptr;

  // Not visible.
  QTimer* LocalTimer = nullptr;
  QTimer* StartTimer = nullptr;
  QTimer* ServerTimer = nullptr;
  TAServiceHandler* ServiceHandler = nullptr;
  TASystemInfo* SystemInfo = nullptr;
  TAStringTable* StringTable = nullptr;
  TASimpleLanguage* Language = nullptr;
  TbsSkinData* SkinData = nullptr;
  TbsTrayIcon* TrayIcon = nullptr;
  QList<QIcon> ActiveImages;  // tool bar and menus; the disabled look comes from the icon
  QList<QIcon> TrayImages;

  // Main menu.
  QMenu* FileMenu = nullptr;
  QAction* UpdateItem = nullptr;
  QAction* SyncItem = nullptr;
  QAction* OptionItem = nullptr;
  QAction* ExitItem = nullptr;
  QMenu* ServiceMenu = nullptr;
  QAction* ServiceStartItem = nullptr;
  QAction* ServiceStopItem = nullptr;
  QMenu* ViewMenu = nullptr;
  QMenu* LanguageMenu = nullptr;
  QAction* LanguageNoneItem = nullptr;
  QActionGroup* LanguageItems = nullptr;  // the items of the languages, Tag (data) 1, 2, ...
  QMenu* SkinMenu = nullptr;
  QAction* SkinNoneItem = nullptr;
  QAction* SkinDefaultItem = nullptr;  // the built-in skin
  QActionGroup* SkinItems = nullptr;   // the items of the skin files, Tag (data) 1, 2, ...
  QAction* ViewMenuItem = nullptr;
  QAction* ViewToolbarItem = nullptr;
  QAction* ViewStatusbarItem = nullptr;
  QAction* ViewLocalItem = nullptr;
  QAction* ViewServerItem = nullptr;
  QAction* ViewDiffItem = nullptr;
  QMenu* ExtrasMenu = nullptr;
  QAction* ExtrasWorldClockItem = nullptr;
  QAction* ExtrasScheduleItem = nullptr;
  QAction* ExtrasSeparator = nullptr;
  QAction* ExtrasClientItem = nullptr;
  QMenu* HelpMenu = nullptr;
  QAction* HelpTopicItem = nullptr;
  QAction* HelpSearchItem = nullptr;
  QAction* HelpWebsiteItem = nullptr;
  QAction* AboutItem = nullptr;

  // Tray menu.
  QMenu* TrayPopup = nullptr;
  QAction* TrayOpenPopup = nullptr;
  QAction* TrayExtrasSeparator = nullptr;
  QAction* TrayWorldClockPopup = nullptr;
  QAction* TraySchedulePopup = nullptr;
  QAction* TrayServiceStartPopup = nullptr;
  QAction* TrayServiceStopPopup = nullptr;
  QAction* TrayUpdatePopup = nullptr;
  QAction* TraySyncPopup = nullptr;
  QAction* TrayExitPopup = nullptr;
  QMenu* TrayViewPopup = nullptr;  // the items of ViewPopup

  // Context menu of the displays, the tool bar and the status bar.
  QMenu* ViewPopup = nullptr;
  QAction* ViewMenuPopup = nullptr;
  QAction* ViewToolbarPopup = nullptr;
  QAction* ViewStatusbarPopup = nullptr;
  QAction* ViewLocalPopup = nullptr;
  QAction* ViewServerPopup = nullptr;
  QAction* ViewDiffPopup = nullptr;

  // The window's system menu (Alt+Space).
  QMenu* SystemPopup = nullptr;
  QAction* MinimizePopup = nullptr;
  QAction* ClosePopup = nullptr;

 signals:
  // The settings dialog is to open on the page of this index (1: Tray Clock; -1: its own
  // choice, the Tray Clock page while OpenTrayConfig is set), edit Settings in place and be
  // shown modally.
  void SettingsDialogRequested(int pageIndex);
  // The About box is to show, in the language of Language->FileName().
  void AboutBoxRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  // Each showing keeps the window, frame included, on the screen it opens on.
  void showEvent(QShowEvent* event) override;
  // Hints of every window go to the status bar; F1 opens help from every window.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  // What the window's parts call back: its texts, message boxes, status bar and views, and
  // the report of a choice that could not be saved.
  struct TPartCalls {
    std::function<QString(const char* key)> Text;
    std::function<void(const QString& text, const QString& caption, bool error)> ShowMessage;
    std::function<void(QLabel* panel, const char* key, const QString& text)> SetStatusText;
    std::function<void()> UpdateView;
    std::function<void(const char* what)> ReportSaveError;
  };
  TPartCalls partCalls();

  void connectHandlers();
  // The string table, the language and the skin in effect.
  void createTexts();
  void createImages();
  void createControls();
  // The controls, a group each: the tool bar, the three clocks, the status bar.
  void createToolBar();
  void createLocalPanel();
  void createServerPanel();
  void createDiffPanel();
  void createStatusBar();
  void createMenus();
  // The timers, the service's handler and the system information.
  void createTimers();
  // Where the panel reaches outside itself (OpenUrl, FindProgram, ...).
  void createHooks();
  void createTrayIcon();
  // The window's parts, each given what it reaches of the window.
  void createDisplay(const TPartCalls& calls);
  void createServiceControl(const TPartCalls& calls);
  void createViews(const TPartCalls& calls);
  void showStartError(const char* text);
  // What the start could not read as stored (the settings' notes, the window's place), in
  // one box on the window and a line each on stderr.
  void showStartNotes(const std::vector<platform::LocalText>& notes);
  // Places the window where it was; a stored place it cannot read adds its line to notes.
  void readPosition(std::vector<platform::LocalText>& notes);
  void writePosition();
  void hideInTray();

  std::unique_ptr<platform::winmsg::WindowEndpoint> endpoint_;
};
