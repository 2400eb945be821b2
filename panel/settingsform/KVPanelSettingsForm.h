#pragma once
// The panel's settings dialog: every setting a user can change, on nine pages chosen from a
// page bar. It edits the main window's one settings object in place; what it needs of the
// main window beyond that object and the string table (saving, refreshing the tray clock,
// help, the local addresses, the server list, sounds) it reaches through the On... members
// the opener sets. One dialog lives as long as the program, so each showing starts from the
// controls as the previous one left them and fills them again from the settings.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "platform/datetime.h"
#include "settings/Protocols.h"
#include "settings/data.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QFileDialog;
class QFrame;
class QGroupBox;
class QLineEdit;
class QListView;
class QListWidget;
class QMenu;
class QPainter;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStandardItemModel;
class QScrollArea;
class QTabWidget;
class QTimer;
class QTreeWidget;
class TAFolderDialog;
class TASimpleLanguage;
class TAStringTable;

// A colour swatch: shows its colour behind its caption and reports clicks.
class TKVColorPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TKVColorPanel(QWidget* parent = nullptr);
  QColor Color() const { return color_; }
  void SetColor(const QColor& color);

 signals:
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QColor color_ = Qt::black;
};

// A plain panel: its colour fills it, a border of BorderWidth pixels in that colour
// surrounds what lies inside, and the child that fills it is kept inside that border. An
// optional caption is drawn centred in the panel's font and FontColor; OnPaint draws
// instead of the panel when set.
class TKVPlainPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TKVPlainPanel(QWidget* parent = nullptr);
  QColor Color = Qt::black;
  QColor FontColor = Qt::black;
  QString Caption;
  void SetBorderWidth(int width);
  int BorderWidth() const { return borderWidth_; }
  // The child kept inside the border.
  QWidget* ClientChild = nullptr;
  std::function<void(QPainter& canvas, const QRect& rect)> OnPaint;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeChild();
  int borderWidth_ = 0;
};

// One server the server list dialog hands over: its row's icon, host name, protocol text and
// protocol index.
struct TKVChosenHost {
  QIcon Icon;
  QString HostName;
  QString ProtocolText;
  int ProtocolIndex = 0;
};

// Text colours of the tray clock's predefined layouts (index = layout number - 1): in the
// layout list and in the preview, as 0x00BBGGRR.
struct TKVLayoutTextColor {
  int32_t list;
  int32_t preview;
};
inline constexpr int kTrayLayoutCount = 15;
extern const std::array<TKVLayoutTextColor, kTrayLayoutCount> TrayLayoutTextColors;
// The background behind a predefined layout in the preview, and of a transparent custom
// clock: a light blue.
inline constexpr int32_t kTrayPreviewBackground = 0xEF9714;

// Colours as the settings store them (0x00BBGGRR) and back.
QColor ColorFromTColor(int32_t color);
int32_t TColorFromColor(const QColor& color);

// The text of a list of entries separated by delimiter, split the way the class library's
// delimited text does: blanks and control characters end an entry as well, unless the entry
// is enclosed in double quotes (where two quotes stand for one).
QStringList SplitDelimitedText(const QString& text, QChar delimiter);

// A decimal number as the class library reads one: leading blanks, an optional sign, digits
// and nothing else, within 32 bits. False when the text is none.
bool ReadDecimal(const QString& text, int& value);

class TKVPanelSettingsForm : public QDialog {
  Q_OBJECT
  // The page shown (0 to 8); the main window's help reads it.
  Q_PROPERTY(int ActivePageIndex READ ActivePageIndex)

 public:
  explicit TKVPanelSettingsForm(QWidget* owner = nullptr);
  ~TKVPanelSettingsForm() override;

  // ---- set by the opener before each showing
  // The main window's settings object, edited in place; not owned.
  TAKelvaneSettings* Settings = nullptr;
  // The main window's texts; not owned. A missing key (or table) gives an empty text.
  TAStringTable* StringTable = nullptr;
  // Start on the Tray Clock page instead of General.
  bool OpenTrayConfig = false;

  // ---- how the dialog reaches the main window
  // Saves Settings and sets the start-up entries; false when the settings were not stored
  // (the main window has said why).
  std::function<bool(QObject* sender)> OnApplySettings;
  // Starts, refreshes or closes the tray clock program after a save that changed its look.
  std::function<void(QObject* sender)> OnUpdateTrayClock;
  // Opens help on the page shown (the main window's F1).
  std::function<void(QObject* sender)> OnHelp;
  // The local IPv4 addresses, in the order of the main window's address table.
  std::function<QStringList()> OnLocalAddresses;
  // Shows the server list dialog modally in the given language; true when it closed with OK,
  // with its selected rows in order.
  std::function<bool(const QString& languageFile, QList<TKVChosenHost>& chosen)> OnSelectHosts;
  // Plays a sound file in the background; a file that cannot be played gives silence.
  std::function<void(const QString& fileName)> OnPlaySound;

  // ---- state
  bool Updating = false;
  bool TrayClockChanged = false;
  // fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff
  // as they were at the showing.
  std::array<bool, 6> SavedViewFlags{};
  static constexpr std::array<TAKelvaneFlag, 6> ViewFlags{
      fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff};

  int ActivePageIndex() const;
  // A text of the string table, as it is.
  QString Text(const char* key) const;

  // ---- handlers: pages and loading
  void FormCreate();
  void ButtonsBarClick(int itemIndex);
  void FormShow();
  void EditChanged(QObject* sender);

  // ---- checking and saving
  // Whether the dialog may close with this result (Accepted is OK, Rejected Cancel); saves
  // when asked to.
  void FormCloseQuery(int modalResult, bool& canClose);
  // Runs the checks, stores every control into Settings and has the main window save it.
  // True when everything was stored and saved.
  bool ApplyBtnClick();
  // The first failing check's message key, or nullptr when all pass.
  const char* CheckControls() const;
  static platform::TDateTime GetScheduleTime(const QString& text);
  void ScheduleDailyEditButtonClick();
  void TimePopupClick(QAction* item);

  // ---- pickers, lists and language
  void LoadDialupProfiles();
  void SuccessSelectBtnClick();
  void ErrorSelectBtnClick();
  void SuccessPlayBtnClick();
  void ErrorPlayBtnClick();
  void LogPathBtnClick();
  void SmtpSuccessBtnClick();
  void SmtpErrorBtnClick();
  void AddHostBtnClick();
  // Appends the servers not listed yet (same host name and protocol, without regard to case).
  void AddHosts(const QList<TKVChosenHost>& hosts);
  void RemoveHostBtnClick();
  void HostUpBtnClick();
  void HostDownBtnClick();
  void HostListSelectItem();
  void FormHelp();
  void HelpBtnClick();
  void LanguageLanguageChanged(QObject* sender);

  // ---- tray clock preview
  void TrayClockChange();
  void PreviewTimerTimer();
  void TrayClockTextColorPanelClick();
  void TrayClockBackgroundColorPanelClick();
  void TrayClockBorderColorPanelClick();
  void TraySkinListDrawItem(QPainter& canvas, int index, int width, int height, bool selected);
  void TrayPreviewPaintPanelPaint(QPainter& canvas, const QRect& rect);
  void PaintTrayLayout(QPainter& canvas, int layoutIndex, const QColor& background,
                       const QRect& rect);
  static void DrawLayoutSlice(QPainter& canvas, int x, const QImage& picture, const QRect& source,
                              int height, int width, int y);
  // The clock text the tray clock shows now, as the page's options ask.
  QString TrayClockText() const;

  // Pictures: the 15 predefined layouts (40 x 40, pure green where the background shows)
  // and the taskbar behind the preview (600 x 35).
  static QImage LayoutPicture(int layoutIndex);
  static QImage TaskbarPicture();
  // The icon of the time-source list's image list index.
  static QIcon ListImage(int index);

  // ---- the form
  QListView* ButtonsBar = nullptr;
  QStandardItemModel* ButtonsBarItems = nullptr;
  QTabWidget* PageControl = nullptr;
  // Holds the page control; scrolls it where the screen has less room than the pages want.
  QScrollArea* PageScroll = nullptr;
  QFrame* BottomBevel = nullptr;
  QWidget* BottomPanel = nullptr;
  QPushButton* HelpBtn = nullptr;
  QPushButton* OkBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* ApplyBtn = nullptr;

  // Page 0, General.
  QWidget* GeneralTab = nullptr;
  QGroupBox* StartupGroup = nullptr;
  QCheckBox* AutoStartBtn = nullptr;
  QCheckBox* AutoStartTrayBtn = nullptr;
  QCheckBox* AutoStartTrayClockBtn = nullptr;
  QGroupBox* ScheduleGroup = nullptr;
  QCheckBox* ScheduleStartupBtn = nullptr;
  QCheckBox* ScheduleDelayBtn = nullptr;
  QSpinBox* ScheduleDelayEdit = nullptr;
  QComboBox* ScheduleDelayCombo = nullptr;
  QCheckBox* ScheduleAutoBtn = nullptr;
  QCheckBox* SchedulePeriodicBtn = nullptr;
  QRadioButton* ScheduleIntervalBtn = nullptr;
  QSpinBox* ScheduleIntervalEdit = nullptr;
  QComboBox* ScheduleIntervalCombo = nullptr;
  QRadioButton* ScheduleDailyBtn = nullptr;
  QLineEdit* ScheduleDailyEdit = nullptr;
  QAction* ScheduleDailyEditButton = nullptr;
  QMenu* TimePopup = nullptr;

  // Page 1, Tray Clock.
  QWidget* TrayTab = nullptr;
  QGroupBox* TrayGroup = nullptr;
  QLabel* TrayClockPreviewLabel = nullptr;
  QFrame* TrayClockPreview = nullptr;
  TKVPlainPanel* TrayClockPreviewPanel = nullptr;
  QLabel* TrayClockPreviewImage = nullptr;
  QLabel* TrayClockLabel = nullptr;
  TKVPlainPanel* TrayClockBorderPanel = nullptr;
  TKVPlainPanel* TrayClockDisplayPanel = nullptr;
  TKVPlainPanel* TrayPreviewPaintPanel = nullptr;
  QLabel* TrayClockLayoutLabel = nullptr;
  QComboBox* TrayClockLayoutCombo = nullptr;
  QWidget* TrayClockSkinPanel = nullptr;
  QLabel* TraySkinListLabel = nullptr;
  QListWidget* TraySkinList = nullptr;
  QWidget* TrayClockCustomPanel = nullptr;
  QLabel* TrayClockSizeLabel = nullptr;
  QSpinBox* TrayClockSizeEdit = nullptr;
  QCheckBox* TrayClockBoldBtn = nullptr;
  QLabel* TrayClockTextColorLabel = nullptr;
  TKVColorPanel* TrayClockTextColorPanel = nullptr;
  QLabel* TrayClockBorderLabel = nullptr;
  QRadioButton* TrayClockNoBorderBtn = nullptr;
  QRadioButton* TrayClockBorderColorBtn = nullptr;
  TKVColorPanel* TrayClockBorderColorPanel = nullptr;
  QLabel* TrayClockWidthLabel = nullptr;
  QSpinBox* TrayClockWidthEdit = nullptr;
  QLabel* TrayClockBackgroundLabel = nullptr;
  QRadioButton* TrayClockTransparentBtn = nullptr;
  QRadioButton* TrayClockBackgroundColorBtn = nullptr;
  TKVColorPanel* TrayClockBackgroundColorPanel = nullptr;
  QLabel* TrayClockOptionsLabel = nullptr;
  QCheckBox* TrayClockDateBtn = nullptr;
  QCheckBox* TrayClockSecondsBtn = nullptr;
  QCheckBox* TrayClockWeekdayBtn = nullptr;
  QTimer* PreviewTimer = nullptr;
  QColorDialog* ColorDialog = nullptr;

  // Page 2, Time Source.
  QWidget* SourceTab = nullptr;
  QGroupBox* SourceGroup = nullptr;
  QRadioButton* UnicastBtn = nullptr;
  QLabel* HostListLabel = nullptr;
  QTreeWidget* HostList = nullptr;
  QPushButton* HostUpBtn = nullptr;
  QPushButton* HostDownBtn = nullptr;
  QPushButton* AddHostBtn = nullptr;
  QPushButton* RemoveHostBtn = nullptr;
  QRadioButton* AnycastBtn = nullptr;
  QRadioButton* MulticastBtn = nullptr;

  // Page 3, Network.
  QWidget* NetworkTab = nullptr;
  QGroupBox* ConnectionGroup = nullptr;
  QRadioButton* LanBtn = nullptr;
  QRadioButton* DialupBtn = nullptr;
  QLabel* ProfileLabel = nullptr;
  QComboBox* ProfileCombo = nullptr;
  QLabel* LoginLabel = nullptr;
  QLineEdit* LoginEdit = nullptr;
  QLabel* PasswordLabel = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLabel* ConfirmLabel = nullptr;
  QLineEdit* ConfirmEdit = nullptr;
  QCheckBox* ConnectBtn = nullptr;
  QCheckBox* HangupBtn = nullptr;
  QGroupBox* ProxyGroup = nullptr;
  QCheckBox* ProxyBtn = nullptr;
  QLabel* ProxyAddressLabel = nullptr;
  QLineEdit* ProxyAddressEdit = nullptr;
  QLabel* ProxyPortLabel = nullptr;
  QLineEdit* ProxyPortEdit = nullptr;
  QLabel* ProxyLoginLabel = nullptr;
  QLineEdit* ProxyLoginEdit = nullptr;
  QLabel* ProxyPassLabel = nullptr;
  QLineEdit* ProxyPassEdit = nullptr;
  QLabel* ProxyConfirmLabel = nullptr;
  QLineEdit* ProxyConfirmEdit = nullptr;

  // Page 4, Synchronization.
  QWidget* SyncTab = nullptr;
  QGroupBox* SyncGroup = nullptr;
  QCheckBox* SyncClockBtn = nullptr;
  QCheckBox* SyncMinDiffBtn = nullptr;
  QSpinBox* SyncMinDiffEdit = nullptr;
  QComboBox* SyncMinDiffCombo = nullptr;
  QCheckBox* SyncMaxDiffBtn = nullptr;
  QSpinBox* SyncMaxDiffEdit = nullptr;
  QComboBox* SyncMaxDiffCombo = nullptr;
  QLabel* SyncAdjustLabel = nullptr;
  QRadioButton* SyncSingleStepBtn = nullptr;
  QRadioButton* SyncSuccessiveBtn = nullptr;
  QRadioButton* SyncSuccessiveAlwaysBtn = nullptr;
  QRadioButton* SyncSuccessiveDiffBtn = nullptr;
  QSpinBox* SyncSuccessiveDiffEdit = nullptr;
  QComboBox* SyncSuccessiveDiffCombo = nullptr;
  QLabel* SyncMaxAdjustLabel = nullptr;
  QSpinBox* SyncMaxAdjustEdit = nullptr;
  QLabel* SyncMaxAdjustUnitLabel = nullptr;

  // Page 5, Notification.
  QWidget* NotificationTab = nullptr;
  QGroupBox* NotificationGroup = nullptr;
  QLabel* SuccessLabel = nullptr;
  QCheckBox* SuccessMessageBtn = nullptr;
  QCheckBox* SuccessEmailBtn = nullptr;
  QLineEdit* SuccessEmailEdit = nullptr;
  QCheckBox* SuccessSoundBtn = nullptr;
  QLineEdit* SuccessSoundEdit = nullptr;
  QPushButton* SuccessPlayBtn = nullptr;
  QPushButton* SuccessSelectBtn = nullptr;
  QLabel* ErrorLabel = nullptr;
  QCheckBox* ErrorMessageBtn = nullptr;
  QCheckBox* ErrorEmailBtn = nullptr;
  QLineEdit* ErrorEmailEdit = nullptr;
  QCheckBox* ErrorSoundBtn = nullptr;
  QLineEdit* ErrorSoundEdit = nullptr;
  QPushButton* ErrorPlayBtn = nullptr;
  QPushButton* ErrorSelectBtn = nullptr;
  QCheckBox* WarningBtn = nullptr;
  QSpinBox* WarningEdit = nullptr;
  QComboBox* WarningCombo = nullptr;
  QCheckBox* DiffBtn = nullptr;
  QSpinBox* DiffEdit = nullptr;
  QComboBox* DiffCombo = nullptr;
  QFileDialog* OpenDialog = nullptr;  // made at its first use, as TxtOpenDialog

  // Page 6, Event Log.
  QWidget* LogTab = nullptr;
  QGroupBox* LogGroup = nullptr;
  QCheckBox* LogBtn = nullptr;
  QLabel* LogClientLabel = nullptr;
  QCheckBox* LogClientErrorBtn = nullptr;
  QCheckBox* LogClientRequestBtn = nullptr;
  QCheckBox* LogClientDetailBtn = nullptr;
  QLabel* LogServerLabel = nullptr;
  QCheckBox* LogServerErrorBtn = nullptr;
  QCheckBox* LogServerRequestBtn = nullptr;
  QCheckBox* LogServerDetailBtn = nullptr;
  QCheckBox* DeleteLogBtn = nullptr;
  QSpinBox* DeleteLogEdit = nullptr;
  QLabel* DeleteLogUnitLabel = nullptr;
  QLabel* LogPathLabel = nullptr;
  QLineEdit* LogPathEdit = nullptr;
  QPushButton* LogPathBtn = nullptr;
  TAFolderDialog* FolderDialog = nullptr;

  // Page 7, E-Mail.
  QWidget* EmailTab = nullptr;
  QGroupBox* SmtpGroup = nullptr;
  QLabel* SmtpServerLabel = nullptr;
  QLineEdit* SmtpServerEdit = nullptr;
  QLabel* SmtpPortLabel = nullptr;
  QLineEdit* SmtpPortEdit = nullptr;
  QCheckBox* SmtpLoginBtn = nullptr;
  QLabel* SmtpLoginLabel = nullptr;
  QLineEdit* SmtpLoginEdit = nullptr;
  QLabel* SmtpPasswordLabel = nullptr;
  QLineEdit* SmtpPasswordEdit = nullptr;
  QLabel* SmtpConfirmLabel = nullptr;
  QLineEdit* SmtpConfirmEdit = nullptr;
  QGroupBox* EmailGroup = nullptr;
  QLabel* SmtpFromLabel = nullptr;
  QLineEdit* SmtpFromEdit = nullptr;
  QLabel* SmtpSubjectLabel = nullptr;
  QLineEdit* SmtpSubjectEdit = nullptr;
  QLabel* SmtpSuccessLabel = nullptr;
  QLineEdit* SmtpSuccessEdit = nullptr;
  QPushButton* SmtpSuccessBtn = nullptr;
  QLabel* SmtpErrorLabel = nullptr;
  QLineEdit* SmtpErrorEdit = nullptr;
  QPushButton* SmtpErrorBtn = nullptr;
  QFileDialog* TxtOpenDialog = nullptr;

  // Page 8, Server Mode.
  QWidget* ServerTab = nullptr;
  QGroupBox* ServerGroup = nullptr;
  QCheckBox* ServerBtn = nullptr;
  QCheckBox* ServerSntpBtn = nullptr;
  QCheckBox* ServerMulticastBtn = nullptr;
  QSpinBox* ServerMulticastEdit = nullptr;
  QLabel* ServerMulticastUnitLabel = nullptr;
  QCheckBox* ServerTimeBtn = nullptr;
  QLabel* ServerTimeModeLabel = nullptr;
  QRadioButton* ServerTimeTcpBtn = nullptr;
  QRadioButton* ServerTimeUdpBtn = nullptr;
  QRadioButton* ServerTimeBothBtn = nullptr;
  QCheckBox* ServerDaytimeBtn = nullptr;
  QLabel* ServerDaytimeModeLabel = nullptr;
  QRadioButton* ServerDaytimeTcpBtn = nullptr;
  QRadioButton* ServerDaytimeUdpBtn = nullptr;
  QRadioButton* ServerDaytimeBothBtn = nullptr;
  QLabel* ServerDaytimeAdjustLabel = nullptr;
  QRadioButton* ServerDaytimeUtcBtn = nullptr;
  QRadioButton* ServerDaytimeLocalBtn = nullptr;
  QLabel* ServerAddressLabel = nullptr;
  QComboBox* ServerAddressCombo = nullptr;

  TASimpleLanguage* Language = nullptr;
  QList<QImage> SkinImages;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void createControls();
  void createGeneralPage();
  void createTrayPage();
  void createSourcePage();
  void createNetworkPage();
  void createSyncPage();
  void createNotificationPage();
  void createLogPage();
  void createEmailPage();
  void createServerPage();
  void connectHandlers();
  QWidget* addPage(const char* name, const QString& caption, const QIcon& icon);
  void showPage(int index);
  void fitToGeneralPage();
  void fitButtonsToTexts();
  void fillFromSettings();
  void storeToSettings();
  // Each page group fills its controls from Settings, applies its enabling rules and stores
  // its controls back; the form runs them in turn.
  void fillGeneralPages();
  void fillSourcePages();
  void fillTrayPage();
  void fillLogMailPages();
  void fillServerPage();
  void enableGeneralPages();
  void enableSourcePages();
  void enableTrayPage();
  void enableLogMailPages();
  void enableServerPage();
  void storeGeneralPages();
  void storeSourcePages();
  void storeTrayPage();
  void storeLogMailPages();
  void storeServerPage();
  void addHostRow(int at, const QIcon& icon, const QString& host, const QString& protocol,
                  int index);
  void moveHostRow(int delta);
  bool pickFile(QFileDialog*& dialog, bool sounds, QLineEdit* edit);
  void pickColor(TKVColorPanel* swatch);
  void showCheckFailure(const char* key);
  QString shortTime() const;

  // Font the clock text is measured in; its height and style follow the page's options.
  QFont measureFont_;
  // The exclusive choices; a member of each can be unchecked by code.
  QButtonGroup* scheduleGroup_ = nullptr;
  QButtonGroup* borderGroup_ = nullptr;
  QButtonGroup* backgroundGroup_ = nullptr;
  QButtonGroup* sourceGroup_ = nullptr;
  QButtonGroup* connectionGroup_ = nullptr;
  QButtonGroup* adjustGroup_ = nullptr;
  QButtonGroup* successiveGroup_ = nullptr;
  QButtonGroup* timeModeGroup_ = nullptr;
  QButtonGroup* daytimeModeGroup_ = nullptr;
  QButtonGroup* daytimeZoneGroup_ = nullptr;
};
