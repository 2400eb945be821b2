#pragma once
// The panel's settings dialog: every setting a user can change, on nine pages chosen from a
// page bar. Each page is a class of its own that fills its controls from the settings and
// stores them back; the form owns the pages, runs the checks that span them, and saves. It edits
// the main window's one settings object in place; what it needs of the main window beyond that
// object and the string table (saving, refreshing the tray clock, help, the local addresses, the
// server list, sounds) it reaches through the On... members the opener sets. One dialog lives as
// long as the program, so each showing starts from the controls as the previous one left them and
// fills them again from the settings.
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

#include "panel/settingsform/KVColorPanel.h"
#include "panel/settingsform/KVPlainPanel.h"
#include "panel/settingsform/KVSettingsEmailPage.h"
#include "panel/settingsform/KVSettingsEventLogPage.h"
#include "panel/settingsform/KVSettingsGeneralPage.h"
#include "panel/settingsform/KVSettingsNetworkPage.h"
#include "panel/settingsform/KVSettingsNotificationPage.h"
#include "panel/settingsform/KVSettingsServerPage.h"
#include "panel/settingsform/KVSettingsSyncPage.h"
#include "panel/settingsform/KVSettingsTimeSourcePage.h"
#include "panel/settingsform/KVSettingsTrayClockPage.h"
#include "panel/settingsform/SettingsFormControls.h"
#include "settings/AKelvaneSettings.h"

class QAbstractButton;
class QFrame;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QStandardItemModel;
class QTabWidget;
class TASimpleLanguage;
class TAStringTable;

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
  // Plays a sound file in the background; for a file that cannot be played, the key of the
  // text that says why (SoundFileFault), which Play shows; nullptr when it plays.
  std::function<const char*(const QString& fileName)> OnPlaySound;

  // ---- state
  bool Updating = false;
  bool TrayClockChanged = false;
  // fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff
  // as they were at the showing.
  std::array<bool, 6> SavedViewFlags{};
  // The settings as the dialog was filled from them, and what its controls gave then.
  TAKelvaneSettings Loaded, AsShown;
  static constexpr std::array<TAKelvaneFlag, 6> ViewFlags{
      fViewMenu, fViewToolbar, fViewStatusbar, fViewLocalTime, fViewServerTime, fViewTimeDiff};

  int ActivePageIndex() const;
  // A text of the string table, as it is.
  QString Text(const char* key) const;

  // ---- handlers: pages and loading
  void FormCreate();
  void ButtonsBarClick(int itemIndex);
  void FormShow();
  // Applies every page's enabling rules after a change, and enables Apply.
  void EditChanged(QObject* sender);

  // ---- checking and saving
  // Whether the dialog may close with this result (Accepted is OK, Rejected Cancel); saves
  // when asked to.
  void FormCloseQuery(int modalResult, bool& canClose);
  // Runs the checks, has every page store into Settings and has the main window save it.
  // True when everything was stored and saved.
  bool ApplyBtnClick();
  // A check that failed: the message key, and the control that holds the wrong or missing
  // value, which gets the focus once the message is read.
  struct CheckFailure {
    const char* Key = nullptr;
    QWidget* Control = nullptr;
    QString Argument;  // what the text's "%s" stands for, where it has one
    explicit operator bool() const { return Key != nullptr; }
  };
  // The first failing check, or none when all pass.
  CheckFailure CheckControls() const;
  // Whether the controls hold other values than when the dialog was shown or last applied:
  // what an OK would store differs. Edits undone, or a page only looked at, are no change.
  bool ControlsChanged() const;

  // ---- what reaches the main window: the server list, sounds, help; and the language
  void AddHostBtnClick();
  void SuccessPlayBtnClick();
  void ErrorPlayBtnClick();
  void FormHelp();
  void HelpBtnClick();
  void LanguageLanguageChanged(QObject* sender);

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

  // The pages, in page order.
  TKVSettingsGeneralPage* GeneralTab = nullptr;
  TKVSettingsTrayClockPage* TrayTab = nullptr;
  TKVSettingsTimeSourcePage* SourceTab = nullptr;
  TKVSettingsNetworkPage* NetworkTab = nullptr;
  TKVSettingsSyncPage* SyncTab = nullptr;
  TKVSettingsNotificationPage* NotificationTab = nullptr;
  TKVSettingsEventLogPage* LogTab = nullptr;
  TKVSettingsEmailPage* EmailTab = nullptr;
  TKVSettingsServerPage* ServerTab = nullptr;

  TASimpleLanguage* Language = nullptr;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void createControls();
  void connectHandlers();
  void addPage(QWidget* page, const QString& caption, const QIcon& icon);
  void showPage(int index);
  void fitToGeneralPage();
  void fitButtonsToTexts();
  void fillFromSettings();
  // Says on the Network page what it could not show as stored: a phone book it could not
  // read (errno phoneBookError), or a stored profile the phone book does not hold.
  void showNetworkNotice(int phoneBookError);
  void showStoredNotices(const TAKelvaneSettings& settings);
  // Stores the controls into Settings; a setting whose control still gives what it gave when
  // the dialog was filled keeps what was loaded.
  void storeKeepingUntouched();
  // Every page's controls into s, as OK and Apply store them into Settings.
  void storeToSettings(TAKelvaneSettings& s) const;
  // What the controls would store now, into the settings as the dialog was shown.
  TAKelvaneSettings controlsForm() const;
  // Notes what the controls hold as the values stored: Cancel asks only about others.
  void markStored();
  // Shows a failed check in a box titled with the act that found it (Save unless given).
  void showCheckFailure(const CheckFailure& failure, const QString& title = QString());
  // Plays the sound the edit names; what keeps it from playing is shown as a check's failure,
  // titled with the button's caption.
  void playSound(QLineEdit* edit, const QAbstractButton* button);

  TAKelvaneSettings shownFrom_;   // Settings as the dialog was shown
  TAKelvaneSettings storedForm_;  // what the controls held when last shown or applied
};
