#pragma once
// The setup wizard's window: leads through a first configuration (network connection, time
// source, time server, tray clock, server mode), writes it into the shared settings, hands the
// system's other time services over, installs and starts the service. Its command-line modes
// remove, start or stop the services without showing a page. Every step of the finish that
// fails is collected and shown on the last page (or on stderr in the windowless modes), and
// the program's exit status says whether everything went through.
#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/AKelvaneSettings.h"
#include "settings/NetworkChoice.h"
#include "settings/gui/HostListView.h"
#include "wizard/SetupActions.h"
#include "wizard/WizardFinalPage.h"
#include "wizard/WizardHostPage.h"
#include "wizard/WizardNetworkPage.h"
#include "wizard/WizardServerPage.h"
#include "wizard/WizardSourcePage.h"
#include "wizard/WizardTrayPage.h"
#include "wizard/WizardWelcomePage.h"

class QFrame;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTreeWidgetItem;
class TAServiceHandler;
class TASimpleLanguage;
class TAStringTable;
class TAWizard;

class TWizardForm : public QDialog, public TKelvaneSetupActions {
  Q_OBJECT

 public:
  // The pages, in order.
  enum TWizardPage {
    WelcomePage = 0,
    NetworkPage,
    SourcePage,
    HostPage,
    TrayPage,
    ServerPage,
    FinalPage,
  };

  // The exit status of install mode when the wizard closed before its finish.
  static constexpr int CancelledExitCode = 2;

  explicit TWizardForm(QWidget* owner = nullptr);
  ~TWizardForm() override;

  // ---- start-up and handlers
  // Start-up: programFile is the running program's file (its folder is InstallDir); arguments
  // are the command line with the program's name first.
  void FormCreate(const QStringList& arguments, const std::string& programFile);
  // The first activation: runs a command-line mode, or shows the first page.
  void FormActivate();
  // Whether the window may close now (asks the user when the wizard would be cut short).
  bool FormCloseQuery();
  void EnableControls();
  void WizardChange();
  void HostListSelectItem();
  void WizardNextPage(int OldIndex, int& NewIndex);
  void NextBtnClick();
  void BackBtnClick();
  void CancelBtnClick();
  void ExitBtnClick();

  // ---- the server list
  // Fills the list from the host file (settings/HostFile.h), sorted by name.
  void LoadHostList();
  // < 0, 0 or > 0 as Item1 sorts before, with or after Item2.
  int HostListCompare(const QTreeWidgetItem* Item1, const QTreeWidgetItem* Item2) const;
  void HostListColumnClick(int Column);
  QColor HostListCustomDrawItem(int Row) const;
  void HostListDblClick();
  void LanguageLanguageChanged();

  // ---- the finish and the command-line modes (the actions with the hourglass shown)
  void SaveConfiguration();
  void RemoveInstallation();
  void StartServices();
  void StopServices();

  // The program's exit status: 1 once an action reported failures; CancelledExitCode when
  // the window of install mode closed before its finish (an installer must not take that for
  // a first configuration); else 0.
  int ExitCode() const {
    if (!Failures.isEmpty()) return 1;
    const bool windowMode = !UninstallMode && !StartMode && !StopMode;
    return InstallMode && windowMode && Terminated && !Completed ? CancelledExitCode : 0;
  }
  // A finish has run.
  bool Completed = false;
  // The window has done its work (a command-line mode ran, or the window closed).
  bool Terminated = false;
  // What the start could not read as stored (values of the wrong type, a hive that cannot be
  // read), a text each: on stderr at once, in English, and in a box on the window once it
  // shows, in the language of the window.
  std::vector<platform::LocalText> StartNotes;
  // What the network page could not show as stored (a phone book that cannot be read, a stored
  // profile it lacks), said with the notes above.
  QStringList NetworkNotices;

  // ---- state
  TAKelvaneSettings Settings;
  bool InstallMode = false;
  bool UninstallMode = false;
  bool StartMode = false;
  bool StopMode = false;
  // Asks the closing question (text, caption); true for Yes. A message box unless replaced.
  std::function<bool(const QString& Text, const QString& Caption)> AskCancel;

  // ---- non-visual components
  TASimpleLanguage* Language = nullptr;
  TAStringTable* StringTable = nullptr;
  QList<QIcon> Images;

  // ---- controls
  TAWizard* Wizard = nullptr;
  TWizardWelcomePage* WelcomeTab = nullptr;
  TWizardNetworkPage* NetworkTab = nullptr;
  TWizardSourcePage* SourceTab = nullptr;
  TWizardHostPage* HostTab = nullptr;
  TWizardTrayPage* TrayTab = nullptr;
  TWizardServerPage* ServerTab = nullptr;
  TWizardFinalPage* FinalTab = nullptr;

  // The pages scroll where the window is smaller than designed.
  QScrollArea* PageScroll = nullptr;
  QFrame* ButtonBevel = nullptr;
  QWidget* ButtonPanel = nullptr;
  QPushButton* BackBtn = nullptr;
  QPushButton* NextBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* ExitBtn = nullptr;

  // The typed host name as the server list takes it: trimmed; empty when it cannot name a
  // host (IsValidHostName of the host file).
  static QString CleanHostName(const QString& text);
  // Dial-up is offered and chosen.
  bool DialupChosen() const;
  // The source chosen on the source page (unicast when none is).
  TKelvaneTimeSource ChosenSource() const;
  // The line of the chosen time server ("name=index"), empty when none is chosen.
  QString ChosenHostLine() const;
  // The row of the server list for that host and protocol, or none.
  QTreeWidgetItem* findListedHost(const QString& name, int protocol) const;

  // Esc: answered like Cancel.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createControls();
  // The pages and how each grows with the window; the buttons below them; their handlers.
  void createPages();
  void createButtons();
  void connectControls();
  // The steps of the start-up, in order: the program's folders, the stored settings (the
  // windowless modes go on with the defaults where they cannot be read), the language file.
  void makeFolders(const std::string& programFile);
  void loadSettings(const QStringList& arguments);
  void loadLanguage();
  // The pages as the stored settings say; the tray clock offered where its program is.
  void showStoredNetwork(int phoneBookError);
  void showStoredSource();
  void showStoredServer();
  void showStoredServerMode();
  void showTrayChoice();
  // The command-line modes (InstallMode, UninstallMode, StartMode, StopMode).
  void readModes(const QStringList& arguments);
  // Sizes the window to the designed size, or to the screen's room where that is smaller.
  void fitToScreen();
  void setOptionChecked(QRadioButton* button, bool checked);
  void showFinishResult();

  // Per page: how much wider than designed it must be for its texts, at most the given
  // width.
  std::vector<std::function<int(int)>> pageWidthNeeds_;
  bool activated_ = false;
  bool inFinish_ = false;
  QString finalTitleText_;
  // What the last finish turned on that the stored settings had off (the final page says it).
  QStringList finishNotes_;
};
