#pragma once
// The panel's main window: the clocks, the service commands and the settings, with a tray
// icon. One panel runs per user session: a second start hands its wish (show the window,
// maybe open the tray-clock settings) to the first through the window class "TKelvanePanel"
// and ends. Closing the window only hides it in the tray; Exit, or the session ending, ends
// the program and keeps the window's position for the next start.
#include <QColor>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/datetime.h"
#include "platform/winmsg.h"
#include "settings/Programs.h"
#include "settings/data.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class QTimer;
class QToolButton;
class QFrame;
class QUrl;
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
// The product's web site (Help menu).
inline constexpr const char* ProductWebsite = "https://www.kelvane.org/";

// A difference as the difference panel shows it.
struct TDifferenceText {
  bool Negative = false;
  QString Text;         // without the sign: "1:05,250"
  const char* UnitKey;  // string-table key of the unit
};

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
  // program is to end without showing anything.
  bool FormCreate(const QStringList& arguments);

  // The window's message map: what other programs send to the window class.
  intptr_t Dispatch(const platform::winmsg::Message& message);
  void WMActivatePanel(intptr_t lParam);
  intptr_t WMQueryEnd();
  // A result record of the service; anything but an empty message or a whole record with
  // dwData 0 is ignored.
  intptr_t WMCopyData(const platform::winmsg::Message& message);

  // ---- time and status display
  void LocalTimerTimer();
  // The stored clock status, every 2 s: shows a synchronization that no message brought.
  void ServerTimerTimer();
  // Shows one result (time UTC; 0 = none yet, nothing changes).
  void ShowSyncStatus(const QString& host, int mode, platform::TDateTime time, int64_t diff,
                      bool approximating);
  void SetLabelState(QLabel* label, bool lit);
  // The colour a status label shows (invalid before the first skin).
  static QColor LabelColour(const QLabel* label);
  void ShowPopup(const QString& text, bool error);
  void TimeClientError(int);
  static TDifferenceText FormatDifference(int64_t diff);
  static QString ProtocolName(int mode);
  // A text of the panel's string table, as it is; empty for a missing key.
  QString Text(const char* key) const;
  // A tooltip that shows text as it is: Qt takes a tooltip that looks like markup for rich
  // text, so such a text (a host name or error text from outside) is escaped.
  static QString PlainToolTip(const QString& text);

  // ---- service and tray clock
  // Reads the service's state now, on the calling thread, and shows it. The window itself
  // never does: it asks off its thread (a service that does not answer holds each question
  // for a while).
  void ServiceHandlerStatusChange();
  // Shows a state of the service in the status bar and offers the commands it allows.
  void ShowServiceState(TAServiceStatus status);
  void ServiceStartItemClick();
  void ServiceStopItemClick();
  void UpdateBtnClick();
  void SyncItemClick();
  void OptionBtnClick();
  // Saves the settings (a failure is shown) and writes the autostart entries; true when the
  // settings were saved.
  bool ApplySettings();
  void UpdateTrayClock();

  // ---- views, menus, languages, skins and help
  void UpdateView();
  void UpdateLayout();
  void ShowHint(const QString& hint);
  void LocalHideBtnClick();
  void ServerHideBtnClick();
  void DiffHideBtnClick();
  void ViewLocalItemClick();
  void ViewServerItemClick();
  void ViewDiffItemClick();
  void ViewMenuItemClick();
  void ViewToolbarItemClick();
  void ViewStatusbarItemClick();
  void LoadLanguageList();
  void SetLanguage(const QString& id, int index);
  void LanguageItemClick(QAction* item);
  void LoadSkinList();
  void SetSkin(const QString& name, int index);
  void ViewSkinItemClick(QAction* item);
  // Puts the built-in skin in effect and stores it as the choice (an empty skin name).
  void ViewDefaultSkinItemClick();
  // F1 (help) and the Ctrl keys of the main window; true when the key was taken.
  bool AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers);
  // The help keyword F1 opens now.
  QString HelpKeyword() const;
  void AboutItemClick();
  void HelpTopicItemClick();
  void HelpSearchItemClick();
  void HelpWebsiteItemClick();
  void ExtrasWorldClockItemClick();
  void ExtrasScheduleItemClick();
  void ExtrasClientItemClick();
  // Whether a settings dialog (an About box) answers SettingsDialogRequested
  // (AboutBoxRequested); the commands that open it are enabled only then.
  bool SettingsDialogAvailable() const;
  bool AboutBoxAvailable() const;

  // Handlers.
  void StartTimerTimer();
  void CloseBtnClick();
  void ExitItemClick();
  void TrayOpenPopupClick();
  void MinimizePopupClick();
  void AppEventsMinimize();
  // Whether the window may close now; otherwise it is hidden in the tray instead.
  bool FormCloseQuery();

  // Own members.
  TAKelvaneClockStatus ClockStatus;
  QStringList LanguageIds;
  QStringList SkinNames;
  platform::TDateTime LastSyncTime = 0;
  QColor DimColour;
  std::unique_ptr<platform::winmsg::NamedMutex> InstanceMutex;
  bool NoSyncWarned = false;
  bool ExitRequested = false;
  bool ServiceRunning = false;
  bool ErrorBlink = false;
  bool Approximating = false;
  bool StartInTray = false;
  bool OpenTrayConfig = false;
  TAKelvaneSettings Settings;

  // The settings dialog, once it exists; the tray-clock page is not requested while it shows.
  // F1 reads the page it shows from its property "ActivePageIndex" (0 to 8).
  QPointer<QWidget> SettingsForm;
  // The server list, once it exists; F1 reads its "ActivePageIndex" too.
  QPointer<QWidget> HostForm;
  // The help file of the language in effect (its contents page); empty when none was found.
  QString HelpFile;

  // Where the panel reaches outside itself; tests put their own in.
  // Opens a document or web page in the desktop's program for it.
  std::function<bool(const QUrl&)> OpenUrl;
  // Starts a program detached from the panel, in the panel's folder.
  std::function<bool(const QString& program)> StartProgram;
  // Asks whether to end the process of a service that did not stop in time; true for yes.
  std::function<bool(const QString& question)> AskEndProcess;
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
  // A stop is being waited for (off the window's thread).
  bool StopWaiting() const { return command_ == TServiceCommand::Stop; }
  // A start is being waited for (off the window's thread).
  bool StartWaiting() const { return command_ == TServiceCommand::Start; }
  // A command to the service (start, stop, or the end of its process) has not come back yet;
  // the state shows it pending and offers no other command meanwhile.
  bool ServiceCommandWaiting() const { return command_ != TServiceCommand::None; }
  // Calls to the service still out off the window's thread, of every panel: a window that
  // goes leaves its calls in flight to end on their own, and nothing of them reaches it.
  static int ServiceCallsOut();
  // Asks the service's state every second, off the window's thread (a service that does not
  // answer holds each question for a while), and shows it when it changed.
  QTimer* StatePollTimer = nullptr;
  struct TStopWait;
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
  QActionGroup* LanguageItems = nullptr;  // the items of LanguageIds, Tag (data) 1, 2, ...
  QMenu* SkinMenu = nullptr;
  QAction* SkinNoneItem = nullptr;
  QAction* SkinDefaultItem = nullptr;  // the built-in skin
  QActionGroup* SkinItems = nullptr;   // the items of SkinNames, Tag (data) 1, 2, ...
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
  // Hints of every window go to the status bar; F1 opens help from every window.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;

 private:
  void connectHandlers();
  void showMessage(const QString& text, const QString& caption, bool error);
  // pid: the process of the service that does not answer, as the stop read it.
  void offerToEndService(int pid);
  // The wait of a stop ended: the state, the offer to end a service that does not answer or
  // the stop's error.
  void stopEnded();
  void initServiceCalls();
  void pollServiceState();
  // Runs work off the window's thread, then done on it; done is dropped when the window went
  // meanwhile. Nothing in work may touch the window.
  void runOffWindow(std::function<void()> work, std::function<void()> done);
  // The start, the stop or the end of the process came back with the service's state.
  void commandEnded(TAServiceStatus status);
  // Saves Settings; a failure is shown. True when saved.
  bool saveSettings();
  // A view option changed: stores it without undoing what another program saved since.
  void saveViewChange();
  void toggleView(int flag, QWidget* control);
  void requestSync(bool adjust);
  void setServerDisplays(const QString& host, int mode, int64_t localServerMs);
  void writeRunValue(platform::Registry& reg, const char* value, const QStringList& argv,
                     const QString& title);
  void deleteRunValue(platform::Registry& reg, const char* value);
  void startSibling(const char* name);
  void showHelp(const QString& keyword);
  void placeDisplayPanel(TbsSkinPanel* panel);
  // After a skin change: layout, digit and label colours, and the Skin menu's check marks.
  void skinChanged(int index);
  QList<QLabel*> statusLabels() const;

  // A status-bar panel shows text; key names the string-table text it came from (nullptr
  // for a text from outside), so a language change can show it again in the new language.
  void setStatusText(QLabel* panel, const char* key, const QString& text);
  // Shows again, in the language now loaded, every text that was taken from the string table
  // when it was shown.
  void retranslateShownTexts();

  QString serviceStateText_;  // what StatusPanel1 shows when no hint does
  const char* serviceStateKey_ = nullptr;
  const char* status2Key_ = nullptr;  // the string-table text StatusPanel2 shows, if any
  const char* diffUnitKey_ = nullptr;
  struct {
    QString host;
    int mode = 0;
    int64_t localServerMs = 0;
    bool valid = false;
  } serverShown_;                     // what the server displays and the tray hint show
  bool showingStoredStatus_ = false;  // the start-up shows the stored status
  bool diffWarningShown_ = false;     // the last result brought up the difference warning
  bool resultSetClock_ = false;       // the last result's difference was one the service sets
  bool adjustRequested_ = false;      // the clock is to be set whatever the thresholds say

  void createImages();
  void createControls();
  void createMenus();
  void showExtras();
  void showStartError(const char* text);
  void readPosition();
  void writePosition();
  void hideInTray();

  std::unique_ptr<platform::winmsg::WindowEndpoint> endpoint_;

  // Commands and state questions run on threads of their own, so the window answers
  // meanwhile; their results come back to the window's thread through callBack_.
  enum class TServiceCommand { None, Start, Stop, End };
  struct TCallBack;
  std::shared_ptr<TCallBack> callBack_;
  TServiceCommand command_ = TServiceCommand::None;
  std::shared_ptr<TStopWait> stopWait_;  // the stop out, if any
  bool statePollOut_ = false;            // a state question is out
  int stateEpoch_ = 0;                   // counts commands: an answer asked before one is stale
  int lastPolled_ = 0;                   // what the last one answered (ssAccessDenied at first)
};
