#include "wizard/Wizard.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShowEvent>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <sstream>
#include <thread>

#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/QtTranslations.h"
#include "components/system/AServiceHandler.h"
#include "platform/autostart.h"
#include "platform/dialup.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/scm.h"
#include "platform/winmsg.h"
#include "settings/HostFile.h"
#include "settings/Protocols.h"
#include "wizard/AWizard.h"
#include "wizard/WizardImages.h"

namespace winmsg = platform::winmsg;
using platform::Hive;
using platform::Registry;

namespace {

bool isLanguageId(const std::string& id) {
  if (id.size() != 8) return false;
  for (unsigned char c : id)
    if (!std::isxdigit(c)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TWizardForm::TWizardForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("WizardForm"));
  setWindowTitle(QStringLiteral("Kelvane Setup Wizard"));
  setWindowIcon(WizardWindowIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);

  StringTable = new TAStringTable(this);
  StringTable->setObjectName(QStringLiteral("StringTable"));
  StringTable->SetStrings(SetupBuiltInTexts());
  Texts = StringTable;

  Language = new TASimpleLanguage(this);
  Language->setObjectName(QStringLiteral("Language"));
  Language->Primary = true;
  Language->OnLanguageChanged = [this](QObject*) { LanguageLanguageChanged(); };

  Images = WizardListImages();
  AskCancel = [this](const QString& Text, const QString& Caption) {
    return QMessageBox::question(this, Caption, Text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };

  createControls();
}

TWizardForm::~TWizardForm() = default;

// ---------------------------------------------------------------------------------------------
// Start-up

void TWizardForm::FormCreate(const QStringList& arguments, const std::string& programFile) {
  // 1-4: where the program lives, the services' programs beside it, its folders.
  const auto slash = programFile.rfind('/');
  SetInstallDir(slash == std::string::npos ? std::string(".") : programFile.substr(0, slash));
  // "Config" and the host file's "config" are one folder. An installed system logs where the
  // system's logs are, not below its programs.
  platform::forceDirectories(platform::resolveCaseInsensitive(InstallDir, "Config"));
  if (platform::isInstalledProgramDir(InstallDir))
    platform::forceDirectories(platform::defaultLogDir(InstallDir));
  else
    platform::forceDirectories(platform::resolveCaseInsensitive(InstallDir, "Log"));

  // 5: the settings. A value that cannot be read ends the start-up here: saving what was read
  // would replace the rest of the stored settings with defaults. The modes without a window
  // save nothing and need no setting: a stop or an uninstall must work whatever the stored
  // settings hold, so they go on with the defaults.
  try {
    Settings.Load();
    for (const std::string& note : Settings.Notes)
      std::fprintf(stderr, "KelvaneWiz: %s\n", note.c_str());
  } catch (const std::exception&) {
    bool windowless = false;
    for (int i = 1; i < arguments.size(); ++i)
      for (const char* mode : {"-uninst", "-start", "-stop"})
        windowless = windowless || arguments[i].toLower().startsWith(QLatin1String(mode));
    // A machine hive that cannot be read holds nothing a save could overwrite, and the
    // finish refuses to write into it in its own words: the pages start from the defaults.
    const bool hiveUnreadable = !platform::hiveProblem(platform::Hive::LocalMachine).empty();
    if (!windowless && !hiveUnreadable) throw;
    Settings.SetDefaults();
  }

  // 6: the language file of the stored language, else the English one. The id names a file,
  // so anything but eight hexadecimal digits stands for none.
  const std::string id = isLanguageId(Settings.Language()) ? Settings.Language() : "00000409";
  std::string languageFile =
      platform::resolveCaseInsensitive(InstallDir, "Language/" + id + ".ini");
  if (!platform::fileExists(languageFile))
    languageFile = platform::resolveCaseInsensitive(InstallDir, "Language/00000409.ini");
  if (platform::fileExists(languageFile)) {
    Language->SetFileName(QString::fromStdString(languageFile));
    LoadQtTranslations(QFileInfo(QString::fromStdString(languageFile)).completeBaseName());
  }

  // The captions of the language decide the buttons' room.
  fitToScreen();

  // 7-9
  LoadDialupProfiles();
  LoadHostList();
  ProtocolCombo->setCurrentIndex(0);

  // 10: network page.
  const bool dialup = Settings.Flags.test(fDialup);
  setOptionChecked(LanBtn, !dialup);
  setOptionChecked(DialupBtn, dialup);
  const int profile =
      ProfileCombo->findText(QString::fromStdString(Settings.DialupProfile), Qt::MatchFixedString);
  ProfileCombo->setCurrentIndex(profile > 0 ? profile : 0);
  LoginEdit->setText(QString::fromStdString(Settings.DialupLogin));
  PasswordEdit->setText(QString::fromStdString(Settings.DialupPassword));

  // 11: source page.
  const bool anycast = Settings.Flags.test(fClientAnycast);
  const bool multicast = Settings.Flags.test(fClientMulticast);
  if (!anycast && !multicast) UnicastBtn->setChecked(true);
  if (anycast) AnycastBtn->setChecked(true);
  if (multicast) MulticastBtn->setChecked(true);

  // 12: time-server page. A stored server that the list holds is chosen there, as the user
  // chose it; only one the list lacks goes into the entry field.
  if (Settings.HostList.empty()) {
    SelectHostBtn->setChecked(true);
  } else {
    const QString line = QString::fromStdString(Settings.HostList.front());
    const qsizetype eq = line.indexOf(u'=');
    const QString name = eq >= 0 ? line.left(eq) : line;
    bool ok = false;
    const int protocol = (eq >= 0 ? line.mid(eq + 1) : line).toInt(&ok);
    if (QTreeWidgetItem* row = findListedHost(name, ok ? protocol : 0)) {
      SelectHostBtn->setChecked(true);
      HostList->setCurrentItem(row);
    } else {
      EnterHostBtn->setChecked(true);
      HostNameEdit->setText(name);
      ProtocolCombo->setCurrentIndex(ok ? protocol : 0);
    }
  }

  // 13: server page.
  const bool serverMode = Settings.Flags.test(fServerMode);
  setOptionChecked(NoServerBtn, !serverMode);
  setOptionChecked(InstallServerBtn, serverMode);
  SendMulticastBtn->setChecked(serverMode && Settings.Flags.test(fServerMulticast));

  // The tray clock is offered only where its program is: a choice of a clock that is not
  // there would be reported as done and install nothing.
  const bool trayPresent = TrayProgramPresent();
  TrayBtn->setEnabled(trayPresent);
  setOptionChecked(TrayBtn, trayPresent);
  setOptionChecked(NoTrayBtn, !trayPresent);
  TrayMissingLabel->setVisible(!trayPresent);

  // 14: the command line, each argument against every mode.
  for (int i = 1; i < arguments.size(); ++i) {
    const QString arg = arguments[i].toLower();
    if (arg.left(7) == QLatin1String("-instal")) InstallMode = true;
    if (arg.left(7) == QLatin1String("-uninst")) UninstallMode = true;
    if (arg.left(6) == QLatin1String("-start")) StartMode = true;
    if (arg.left(5) == QLatin1String("-stop")) StopMode = true;
  }
}

void TWizardForm::setOptionChecked(QRadioButton* button, bool checked) {
  if (checked) {
    button->setChecked(true);
  } else if (button->isChecked()) {
    // An exclusive option cannot be switched off on its own; the other options keep their
    // state, so none may be chosen afterwards.
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(true);
  }
}

void TWizardForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!activated_) FormActivate();
}

void TWizardForm::FormActivate() {
  if (activated_) return;
  activated_ = true;
  if (UninstallMode || StartMode || StopMode) {
    hide();
    if (UninstallMode)
      RemoveInstallation();
    else if (StartMode)
      StartServices();
    else
      StopServices();
    // No window shows these: the failures go where the caller of the mode reads.
    for (const QString& failure : Failures) std::fprintf(stderr, "%s\n", qPrintable(failure));
    Terminated = true;
    return;
  }
  // Directly, not through Next: no page has been left yet.
  Wizard->setCurrentIndex(InstallMode ? NetworkPage : WelcomePage);
  EnableControls();
}

bool TWizardForm::FormCloseQuery() {
  const int page = Wizard->currentIndex();
  if (!InstallMode && page != 0 && page != Wizard->count() - 1)
    return AskCancel(text("CANCEL_WIZARD"), text("CANCEL_CAPTION"));
  return true;
}

void TWizardForm::closeEvent(QCloseEvent* event) {
  if (Terminated || FormCloseQuery()) {
    Terminated = true;
    event->accept();
  } else {
    event->ignore();
  }
}

void TWizardForm::reject() {
  // Esc answers like Cancel: through the closing question.
  close();
}

// ---------------------------------------------------------------------------------------------
// Enabling rules and page flow

QString TWizardForm::CleanHostName(const QString& text) {
  const QString name = text.trimmed();
  for (QChar c : name)
    if (c == u'=' || c.isSpace() || c.category() == QChar::Other_Control ||
        c.category() == QChar::Other_Format)
      return QString();
  return name;
}

void TWizardForm::EnableControls() {
  // 1: dial-up needs a profile and a server to dial for.
  const bool dialupPossible = ProfileCombo->count() > 0 && UnicastBtn->isChecked();
  DialupBtn->setEnabled(dialupPossible);
  // A dial-up choice that cannot stand falls back to the LAN, so one connection is chosen.
  if (!dialupPossible && DialupBtn->isChecked()) {
    setOptionChecked(DialupBtn, false);
    setOptionChecked(LanBtn, true);
  }
  // 2-4
  const bool dialup = DialupBtn->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{ProfileLabel, ProfileCombo, LoginLabel,
                                                    LoginEdit, PasswordLabel, PasswordEdit})
    w->setEnabled(dialup);
  HostList->setEnabled(SelectHostBtn->isChecked());
  const bool enter = EnterHostBtn->isChecked();
  for (QWidget* w :
       std::initializer_list<QWidget*>{HostNameLabel, HostNameEdit, ProtocolLabel, ProtocolCombo})
    w->setEnabled(enter);
  SendMulticastBtn->setEnabled(InstallServerBtn->isChecked());
  // 5-6: the buttons.
  const int page = Wizard->currentIndex();
  const int last = Wizard->count() - 1;
  BackBtn->setVisible(page != 0);
  BackBtn->setEnabled(page != 0);
  CancelBtn->setVisible(page != last);
  ExitBtn->setVisible(page == last);
  NextBtn->setEnabled(page != last);
  // Enter is the page's way on: Exit on the last page, wherever the focus is.
  NextBtn->setDefault(page != last);
  ExitBtn->setDefault(page == last);
  // 7-8: a page is complete.
  if (page == NetworkPage && dialup) NextBtn->setEnabled(ProfileCombo->currentIndex() >= 0);
  if (page == HostPage) {
    if (SelectHostBtn->isChecked())
      NextBtn->setEnabled(!HostList->selectedItems().isEmpty());
    else
      NextBtn->setEnabled(!CleanHostName(HostNameEdit->text()).isEmpty() &&
                          ProtocolCombo->currentIndex() >= 0);
  }
}

void TWizardForm::WizardChange() {
  EnableControls();
  // A page without controls of its own (the welcome, the last) takes the focus itself, where
  // no key does anything and none is seen, and so does the page area of a window that
  // scrolls: the page's button has it instead. The last page's is Exit, whatever had it.
  const QWidget* f = focusWidget();
  const bool last = Wizard->currentIndex() == Wizard->count() - 1;
  if (isVisible() && (last || !f || f == Wizard->currentWidget() ||
                      f == static_cast<QWidget*>(PageScroll) || !f->isVisible() || !f->isEnabled()))
    (NextBtn->isEnabled() ? NextBtn : ExitBtn)->setFocus(Qt::OtherFocusReason);
}

void TWizardForm::HostListSelectItem() {
  EnableControls();
}

void TWizardForm::WizardNextPage(int OldIndex, int& NewIndex) {
  bool finish = false;
  switch (OldIndex) {
    case WelcomePage:
      NewIndex = NetworkPage;
      break;
    case NetworkPage:
      NewIndex = DialupBtn->isChecked() ? HostPage : SourcePage;
      break;
    case SourcePage:
      if (UnicastBtn->isChecked())
        NewIndex = HostPage;
      else
        finish = true;
      break;
    case HostPage:
      NewIndex = TrayPage;
      break;
    case TrayPage:
      if (DialupBtn->isChecked())
        finish = true;
      else
        NewIndex = ServerPage;
      break;
    case ServerPage:
      finish = true;
      break;
    default:
      break;
  }
  if (!finish) return;
  SaveConfiguration();
  Completed = true;
  NewIndex = FinalPage;
  // Install mode ends with the finish, unless the user has to learn what went wrong.
  if (InstallMode && Failures.isEmpty()) close();
}

void TWizardForm::NextBtnClick() {
  Wizard->Next();
}

void TWizardForm::BackBtnClick() {
  Wizard->Back();
}

void TWizardForm::CancelBtnClick() {
  close();
}

void TWizardForm::ExitBtnClick() {
  close();
}

// ---------------------------------------------------------------------------------------------
// Dial-up profiles

void TWizardForm::LoadDialupProfiles() {
  ProfileCombo->clear();
  // The dial-up layer's phone book: none where pppd is not installed.
  for (const std::string& name : platform::dialup::openBackend()->profiles())
    ProfileCombo->addItem(QString::fromStdString(name));
  ProfileCombo->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------------------------
// The server list

void TWizardForm::LoadHostList() {
  HostList->ResetSort(0);
  HostList->SetEntries(ReadHostFile(FindHostFile(InstallDir)));
}

int TWizardForm::HostListCompare(const QTreeWidgetItem* Item1, const QTreeWidgetItem* Item2) const {
  return HostList->Compare(Item1, Item2);
}

void TWizardForm::HostListColumnClick(int Column) {
  HostList->ColumnClick(Column);
}

QColor TWizardForm::HostListCustomDrawItem(int Row) const {
  return HostList->RowColour(Row);
}

void TWizardForm::HostListDblClick() {
  NextBtn->click();
}

void TWizardForm::LanguageLanguageChanged() {
  HostList->headerItem()->setText(0, StringTable->Values(QStringLiteral("HOSTLIST_COL1")));
  HostList->headerItem()->setText(1, StringTable->Values(QStringLiteral("HOSTLIST_COL2")));
  HostList->headerItem()->setText(2, StringTable->Values(QStringLiteral("HOSTLIST_COL3")));
  // The protocol column as wide as its header and the longest protocol name.
  const QFontMetrics fm = HostList->fontMetrics();
  int width = HostList->header()->fontMetrics().horizontalAdvance(HostList->headerItem()->text(2)) +
              3 * HostList->style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
  for (const TKelvaneProtocol& p : KelvaneProtocols)
    width = std::max(width, fm.horizontalAdvance(QString::fromLatin1(p.Text)) + 16);
  HostList->setColumnWidth(2, std::max(width, 75));
  HostList->FitNameColumn();
}

QTreeWidgetItem* TWizardForm::findListedHost(const QString& name, int protocol) const {
  // Host names are compared as the stored list compares its lines: without regard to case.
  for (QTreeWidgetItem* row : HostList->Rows())
    if (THostListView::ItemProtocol(row) == protocol &&
        row->text(THostListView::hcName).compare(name.trimmed(), Qt::CaseInsensitive) == 0)
      return row;
  return nullptr;
}

QString TWizardForm::ChosenHostLine() const {
  if (SelectHostBtn->isChecked()) {
    const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
    if (!selected.isEmpty())
      return selected.first()->text(0) + u'=' +
             QString::number(THostListView::ItemProtocol(selected.first()));
  }
  const QString name = CleanHostName(HostNameEdit->text());
  if (name.isEmpty() || ProtocolCombo->currentIndex() < 0) return QString();
  return name + u'=' + QString::number(ProtocolCombo->currentIndex());
}

// ---------------------------------------------------------------------------------------------
// The finish and the command-line modes

namespace {

// The hourglass for as long as an operation runs, however it ends.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

bool containsLine(const std::vector<std::string>& lines, const QString& line) {
  for (const std::string& l : lines)
    if (QString::fromStdString(l).compare(line, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

void TWizardForm::SaveConfiguration() {
  WaitCursor wait;
  Failures.clear();
  auto& flags = Settings.Flags;

  // 1: network.
  if (DialupBtn->isChecked() && ProfileCombo->currentIndex() >= 0) {
    flags.set(fDialup);
    Settings.DialupProfile = ProfileCombo->currentText().toStdString();
    Settings.DialupLogin = LoginEdit->text().toStdString();
    Settings.DialupPassword = PasswordEdit->text().toStdString();
  } else {
    flags.reset(fDialup);
    Settings.DialupProfile.clear();
    Settings.DialupLogin.clear();
    Settings.DialupPassword.clear();
  }

  // 2: source.
  if (UnicastBtn->isChecked()) {
    flags.reset(fClientAnycast);
    flags.reset(fClientMulticast);
    const QString line = ChosenHostLine();
    if (!line.isEmpty() && !containsLine(Settings.HostList, line))
      Settings.HostList.push_back(line.toStdString());
  } else if (AnycastBtn->isChecked()) {
    flags.set(fClientAnycast);
    flags.reset(fClientMulticast);
    Settings.HostList.clear();
  } else if (MulticastBtn->isChecked()) {
    flags.set(fClientMulticast);
    flags.reset(fClientAnycast);
    Settings.HostList.clear();
  }

  // 3: the system's other time services go over to manual start.
  HandOverTimeServices();

  // 4: server mode.
  // The broadcasts follow the box: the service sends them whenever the flag is on, server
  // mode or not, so a "no" has to clear it.
  if (InstallServerBtn->isChecked()) {
    for (TAKelvaneFlag f : {fServerMode, fServerSntp, fServerTimeTcp, fServerTimeUdp}) flags.set(f);
    flags.set(fServerMulticast, SendMulticastBtn->isChecked());
  } else {
    for (TAKelvaneFlag f : {fServerMode, fServerSntp, fServerTimeTcp, fServerTimeUdp,
                            fServerDaytimeTcp, fServerDaytimeUdp, fServerMulticast})
      flags.reset(f);
  }

  // 5: tray clock.
  if (TrayBtn->isChecked()) flags.set(fTrayEnabled);

  // 6: a first installation's schedule.
  if (InstallMode) {
    if (flags.test(fDialup)) {
      flags.set(fScheduleAuto);
      for (TAKelvaneFlag f : {fScheduleDaily, fScheduleStartup, fSchedulePeriodic}) flags.reset(f);
    } else {
      flags.set(fScheduleStartup);
      flags.set(fSchedulePeriodic);
      flags.reset(fScheduleDaily);
      flags.reset(fScheduleAuto);
    }
  }

  // 7-10
  SaveSettings(Settings);
  WriteAutostart(TrayBtn->isChecked());
  InstallServices();

  showFinishResult();
}

void TWizardForm::showFinishResult() {
  if (finalTitleText_.isEmpty()) finalTitleText_ = FinalTitle->text();
  const bool failed = !Failures.isEmpty();
  if (failed) {
    FinalTitle->setText(text("FINISH_FAILED_CAPTION"));
    QString body = text("FINISH_FAILED") + QLatin1String("\n");
    for (const QString& f : Failures) body += QStringLiteral("\n\u2022 ") + f;
    body += QLatin1String("\n\n") + text("FINISH_FAILED_HINT");
    FinalErrors->setText(body);
  } else {
    FinalTitle->setText(finalTitleText_);
  }
  FinalErrors->setVisible(failed);
  FinalText1->setVisible(!failed);
  FinalText2->setVisible(!failed);
}

void TWizardForm::RemoveInstallation() {
  WaitCursor wait;
  TKelvaneSetupActions::RemoveInstallation();
}

void TWizardForm::StartServices() {
  WaitCursor wait;
  TKelvaneSetupActions::StartServices();
}

void TWizardForm::StopServices() {
  WaitCursor wait;
  TKelvaneSetupActions::StopServices();
}
