#pragma once
// The server list: the known time servers of the host file, which the user keeps (add, edit,
// remove), tests and picks from. The settings dialog shows it modally when the user adds time
// sources and takes the rows selected when it closes with OK (SelectedHosts).
//
// Every showing reloads the list from the host file (settings/HostFile.h: the machine's copy
// of the user's edits, else the list shipped beside the program); a close that keeps changes
// writes the machine's copy.
//
// Server tests run one worker thread per server (TATestHostThread, a time client of its own),
// started by a 500 ms scheduler on the user-interface thread, never more than 10 at a time;
// each hands its events over to the user-interface thread.
//
// How a panel uses it:
//   TKVPanelEditHostForm editHost(&panel);
//   TKVPanelHostForm hosts(&panel, panel.StringTable, &editHost);
//   hosts.Language->SetFileName(languageFile);
//   if (hosts.exec() == QDialog::Accepted) for (const THostEntry& e : hosts.SelectedHosts()) ...
#include <QCollator>
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "panel/serverlist/ATestHostThread.h"
#include "platform/core/datetime.h"
#include "settings/HostFile.h"
#include "settings/Protocols.h"
#include "settings/gui/HostListView.h"

class QAction;
class QLabel;
class QLayout;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TASimpleLanguage;
class TAStringTable;
class TKVPanelEditHostForm;

// One server of the list, with what the list shows for its protocol.
struct THostEntry : THostFileEntry {
  QString ProtocolText;  // as the list shows it ("Time TCP")
  QIcon Icon;            // the protocol's picture
};

class TKVPanelHostForm : public QDialog {
  Q_OBJECT
  // The page shown: 0 Server List, 1 Test Results (the main window's help reads it).
  Q_PROPERTY(int ActivePageIndex READ ActivePageIndex)

 public:
  // The most tests that run at the same time.
  static constexpr int MaxRunningTests = 10;

  // stringTable: the panel's texts (the main window's table), read at each use.
  // editHostForm: the Edit Host dialog that Add and Edit show; without one the dialog makes
  // its own.
  TKVPanelHostForm(QWidget* owner, TAStringTable* stringTable,
                   TKVPanelEditHostForm* editHostForm = nullptr);
  ~TKVPanelHostForm() override;

  // ---- what the caller reads after OK
  // The selected rows of the server list, in list order.
  QList<THostEntry> SelectedHosts() const;
  // Every row of the server list, in list order.
  QList<THostEntry> Hosts() const;
  int ActivePageIndex() const;
  // The host file saves write (the machine's copy), named once the list is shown.
  const QString& HostFileName() const { return FHostFileName; }
  // The machine's copy that could not be read when the list was loaded (the list then is the
  // one shipped beside the program); no path when there was none.
  const THostFileFault& HostFileFault() const { return FHostFileFault; }
  // Whether a save would write another list than the one loaded (or last saved): a server
  // added, removed or changed. Rows opened and closed unchanged, sorted, or put back as they
  // were are no change.
  bool Modified() const;

  // ---- where the dialog reaches outside itself
  // Folder of the shipped host file (config/hosts.dat); the program's own folder unless set.
  std::string ProgramFolder;
  // Shows a message box owned by the dialog and returns the button chosen. Tests answer
  // with their own.
  std::function<QMessageBox::StandardButton(QWidget* owner, QMessageBox::Icon icon,
                                            const QString& caption, const QString& text,
                                            QMessageBox::StandardButtons buttons)>
      ShowMessage;

  // ---- handlers
  void FormShow();
  // Whether the dialog may close with this result (Accepted = OK, Rejected = Cancel); writes
  // the host file when the list changed and the user keeps the changes.
  bool FormCloseQuery(int result);
  void HostListSelectItem();
  void AddBtnClick();
  void EditBtnClick();
  void DeleteBtnClick();
  void DeleteFailedBtnClick();
  void HostListColumnClick(int column);
  void TestListColumnClick(int column);
  // <0, 0, >0 as the first row sorts before, with or after the second, by the sort state.
  int HostListCompare(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2) const;
  int TestListCompare(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2) const;
  void HostListDblClick();
  void LanguageLanguageChanged();
  // Sizes the lists' fixed columns to their headers, the protocol names, the rows in view
  // and the failed text, and the buttons to their captions, in the language loaded.
  void fitToTexts();
  void HelpBtnClick();
  void TestBtnClick();
  void TextAllBtnClick();
  void StartBtnClick();
  void StopBtnClick();
  void TimerTimer();
  void TestThreadConnect(TATestHostThread* sender, int index);
  void TestThreadDisconnect(TATestHostThread* sender, int index);
  void TestThreadSuccess(TATestHostThread* sender, int index, platform::TDateTime dateTime,
                         int duration);
  void TestThreadError(TATestHostThread* sender, int index, const QString& error);

  // ---- own operations
  // Selects in the server list the first row of each selected test row's host (same letters
  // and case) and protocol; nothing else.
  void SelectMatchingHosts();
  void UpdateControls();
  // Writes the list into the machine's host file (the old one kept as its backup); false with
  // the error text when the file cannot be written.
  [[nodiscard]] bool SaveHostFile(QString& error);

  // A text of the panel's string table, as it is; empty when it has none.
  QString Text(const char* key) const;
  QString Text(const QString& key) const;
  // A response time as text: "1,500 sec." for 1500 ms with a decimal comma and that unit.
  static QString FormatResponse(int duration, QChar decimalPoint = u',',
                                const QString& unit = QStringLiteral("sec."));
  // The response column's text: the decimal mark of the shown language, its unit.
  QString ResponseText(int duration) const;
  // The status column's time: "yyyy-mm-dd hh:nn:ss".
  static QString FormatTestTime(platform::TDateTime dateTime);
  // The picture index a row shows.
  static int ItemImage(const QTreeWidgetItem* item) { return THostListView::ItemImage(item); }
  static int ItemProtocol(const QTreeWidgetItem* item) { return THostListView::ItemProtocol(item); }
  // A test row's numeric sort key (protocol index, or response time once answered).
  static qint64 ItemSortKey(const QTreeWidgetItem* item);
  QIcon Image(int index) const { return Images.value(index); }

  // ---- state
  QString FHostFileName;
  THostFileFault FHostFileFault;
  int FTestSortColumn = -1;
  bool FTestSortDescending = false;
  // The list as it was loaded or last saved: the list differs from it (Modified) only where
  // a save would write something else, whatever was done to it meanwhile.
  QList<THostFileEntry> FSavedEntries;
  int FNextTest = -1;
  int FRunningTests = 0;
  int FLastShownTest = 0;
  int FFailedCount = 0;

  // ---- controls
  QScrollArea* PageScroll = nullptr;  // holds the page control
  QTabWidget* PageControl = nullptr;
  QWidget* HostSheet = nullptr;       // "Server List"
  QLabel* HostFileLabel = nullptr;    // says whose list it shows when the machine's is refused
  THostListView* HostList = nullptr;  // its sort state is the list's own
  QPushButton* TestBtn = nullptr;
  QPushButton* TextAllBtn = nullptr;  // "Test All"
  QPushButton* AddBtn = nullptr;
  QPushButton* EditBtn = nullptr;
  QPushButton* DeleteBtn = nullptr;  // "Remove"
  QWidget* TestSheet = nullptr;      // "Test Results"
  QTreeWidget* TestList = nullptr;
  QPushButton* DeleteFailedBtn = nullptr;  // "Remove failed hosts"
  QPushButton* StartBtn = nullptr;
  QPushButton* StopBtn = nullptr;
  QPushButton* HelpBtn = nullptr;
  QPushButton* OkBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* StatusText = nullptr;
  QProgressBar* ProgressBar = nullptr;  // the gauge, hidden at first
  QMenu* HostPopup = nullptr;
  QAction* AddHostItem = nullptr;
  QAction* EditHostItem = nullptr;
  QAction* RemoveHostItem = nullptr;
  QAction* TestHostItem = nullptr;
  QAction* TestAllItem = nullptr;
  QMenu* TestPopup = nullptr;
  QAction* StartTestItem = nullptr;
  QAction* StopTestItem = nullptr;
  QAction* EditTestItem = nullptr;
  QAction* RemoveTestItem = nullptr;
  QAction* RemoveFailedItem = nullptr;
  QTimer* Timer = nullptr;  // the test scheduler, 500 ms
  TASimpleLanguage* Language = nullptr;
  QList<QIcon> Images;
  TAStringTable* StringTable = nullptr;
  TKVPanelEditHostForm* EditHostForm = nullptr;

 signals:
  // Help was asked for (Help button); the main window opens the topic of the page shown.
  void HelpRequested();

 public slots:
  void done(int result) override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The rows of the server list as the host file holds them, in list order.
  QList<THostFileEntry> listEntries() const;
  // The name columns as wide as their longest name, up to half the list's width.
  void fitNameColumns();
  // Widens the dialog, where the screen has room, to show the list's columns whole.
  void widenForList();
  // The least width of the server list's description column.
  int descriptionLeast() const;
  // Says above the list, in the language shown, that the machine's list could not be read
  // and why; hidden when it was read.
  void showHostFileFault();
  void createControls();
  // The controls, a group each: the two pages, OK and its fellows, the status bar.
  void createHostSheet();
  void createTestSheet();
  QLayout* createDialogButtons();  // the row of Help, OK and Cancel
  void createStatusBar();
  void connectControls();
  void createMenus();
  THostEntry hostRow(const QTreeWidgetItem* item) const;
  // The server as the Edit Host dialog holds it.
  THostFileEntry editedHost() const;
  void setImage(QTreeWidgetItem* item, int image);
  void sortTestList();
  void showSortImages(QTreeWidget* list, int column, bool descending);
  QTreeWidgetItem* testRow(int index) const;  // the row of run index `index`, or none
  void reported(int index, QTreeWidgetItem* row);
  bool ask(const char* key, const char* fallback);
  void startTests(const QList<QTreeWidgetItem*>& hosts);

  int runId_ = 0;                              // the run whose results the test rows show
  QList<int> runRows_;                         // test-row ids in the order the run tests them
  int nextRowId_ = 0;                          // id of the next test row made
  QList<QPointer<TATestHostThread>> workers_;  // test threads not deleted yet
  QCollator collator_;                         // the test list's
};
