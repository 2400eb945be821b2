#include "wizard/WizardForm.h"

#include <unistd.h>

#include <QApplication>
#include <QBoxLayout>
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
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <thread>

#include "components/controls/AOptionFocus.h"
#include "components/controls/ContextMenuKeys.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/QtTranslations.h"
#include "components/system/AServiceHandler.h"
#include "platform/autostart/autostart.h"
#include "platform/core/paths.h"
#include "platform/core/texttrim.h"
#include "platform/dialup/dialup.h"
#include "platform/files/files.h"
#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "platform/winmsg/winmsg.h"
#include "settings/HostFile.h"
#include "settings/NetworkChoice.h"
#include "settings/Protocols.h"
#include "settings/ServerChoice.h"
#include "settings/ServerListLine.h"
#include "settings/gui/DialupProfiles.h"
#include "settings/gui/ScreenFit.h"
#include "wizard/AWizard.h"
#include "wizard/WizardImages.h"
#include "wizard/WizardLayout.h"
#include "wizard/WizardPageAnchors.h"
#include "wizard/detail/WaitCursor.h"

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
  // An edit's menu (cut, copy, paste) opens by the Menu key and Shift+F10 as by a right click.
  TContextMenuKeys::Install();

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
// The pages, the buttons below them and the window's size

void TWizardForm::createControls() {
  PageScroll = new QScrollArea(this);
  PageScroll->setObjectName(QStringLiteral("PageScroll"));
  PageScroll->setFrameShape(QFrame::NoFrame);
  PageScroll->setWidgetResizable(true);
  createPages();
  PageScroll->setWidget(Wizard);
  createButtons();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(PageScroll, 1);
  outer->addWidget(ButtonBevel);
  outer->addWidget(ButtonPanel);
  fitToScreen();

  connectControls();
  EnableControls();
}

void TWizardForm::createPages() {
  Wizard = new TAWizard;
  Wizard->setObjectName(QStringLiteral("Wizard"));
  // A window manager, or a fractional scale, may round the window a device pixel below the
  // size asked for: that pixel of the pages' margin is no reason to scroll them.
  Wizard->setMinimumSize(kWizardClientWidth - 2, kWizardPagesHeight - 2);
  Wizard->resize(kWizardClientWidth, kWizardPagesHeight);
  Wizard->OnNextPage = [this](TAWizard*, int OldIndex, int& NewIndex) {
    WizardNextPage(OldIndex, NewIndex);
  };
  Wizard->OnChange = [this](TAWizard*) { WizardChange(); };

  // The pages in order, each captioned with its heading.
  WelcomeTab = new TWizardWelcomePage;
  NetworkTab = new TWizardNetworkPage;
  SourceTab = new TWizardSourcePage;
  HostTab = new TWizardHostPage(Images);
  TrayTab = new TWizardTrayPage;
  ServerTab = new TWizardServerPage;
  FinalTab = new TWizardFinalPage;
  const std::pair<QWidget*, QString> pages[] = {
      {WelcomeTab, WelcomeTab->Heading}, {NetworkTab, NetworkTab->Heading},
      {SourceTab, SourceTab->Heading},   {HostTab, HostTab->Heading},
      {TrayTab, TrayTab->Heading},       {ServerTab, ServerTab->Heading},
      {FinalTab, FinalTab->Heading},
  };
  for (const auto& [page, caption] : pages) Wizard->addTab(page, caption);
  Wizard->Loaded();

  // The pages as they grow with the window: the server list in both directions, what stands
  // below it moving down, the strip picture growing and the last line under it moving down.
  using A = TWizardPageAnchors;
  for (const auto& [page, caption] : pages) {
    QList<std::pair<QWidget*, int>> named;
    if (page == HostTab) named = HostTab->GrowingControls();
    for (QLabel* l : page->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (!l->pixmap().isNull()) named << std::make_pair(static_cast<QWidget*>(l), int(A::aBottom));
      if (l->objectName().endsWith(QLatin1String("Text3")))
        named << std::make_pair(static_cast<QWidget*>(l), A::aRight | A::aMoveDown);
    }
    auto* anchors = new TWizardPageAnchors(page);
    anchors->anchorAll(named);
    pageWidthNeeds_.push_back([anchors](int limit) { return anchors->ExtraWidthNeeded(limit); });
  }
}

void TWizardForm::createButtons() {
  // Buttons under the pages, at the right.
  ButtonBevel = new QFrame(this);
  ButtonBevel->setFixedHeight(2);
  ButtonBevel->setFrameShape(QFrame::HLine);
  ButtonBevel->setFrameShadow(QFrame::Sunken);
  ButtonPanel = new QWidget(this);
  ButtonPanel->setObjectName(QStringLiteral("ButtonPanel"));
  auto makeButton = [this](const char* name, const QString& text) {
    auto* b = new QPushButton(text, ButtonPanel);
    b->setObjectName(QLatin1String(name));
    b->setFixedHeight(25);
    b->setMinimumWidth(80);
    return b;
  };
  BackBtn = makeButton("BackBtn", QStringLiteral("< &Back"));
  NextBtn = makeButton("NextBtn", QStringLiteral("&Next >"));
  NextBtn->setDefault(true);
  CancelBtn = makeButton("CancelBtn", QStringLiteral("Cancel"));
  ExitBtn = makeButton("ExitBtn", QStringLiteral("Exit"));
  BackBtn->hide();
  ExitBtn->hide();
  auto* buttons = new QHBoxLayout(ButtonPanel);
  buttons->setContentsMargins(10, 9, 10, 10);
  buttons->setSpacing(0);
  buttons->addStretch(1);
  buttons->addWidget(BackBtn);
  buttons->addWidget(NextBtn);
  buttons->addSpacing(8);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(ExitBtn);
}

void TWizardForm::connectControls() {
  TAOptionFocus::Watch(this);
  for (QRadioButton* b :
       {NetworkTab->LanBtn, NetworkTab->DialupBtn, SourceTab->UnicastBtn, SourceTab->AnycastBtn,
        SourceTab->MulticastBtn, HostTab->SelectHostBtn, HostTab->EnterHostBtn, TrayTab->NoTrayBtn,
        TrayTab->TrayBtn, ServerTab->NoServerBtn, ServerTab->InstallServerBtn})
    connect(b, &QAbstractButton::clicked, this, [this] { EnableControls(); });
  connect(ServerTab->SendMulticastBtn, &QAbstractButton::clicked, this,
          [this] { EnableControls(); });
  for (QLineEdit* e : {NetworkTab->LoginEdit, NetworkTab->PasswordEdit, HostTab->HostNameEdit})
    connect(e, &QLineEdit::textChanged, this, [this] { EnableControls(); });
  for (QComboBox* c : {NetworkTab->ProfileCombo, HostTab->ProtocolCombo})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { EnableControls(); });
  connect(HostTab->HostList, &QTreeWidget::itemSelectionChanged, this,
          [this] { HostListSelectItem(); });
  connect(HostTab->HostList, &QTreeWidget::itemDoubleClicked, this, [this] { HostListDblClick(); });
  connect(NextBtn, &QPushButton::clicked, this, [this] { NextBtnClick(); });
  connect(BackBtn, &QPushButton::clicked, this, [this] { BackBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  connect(ExitBtn, &QPushButton::clicked, this, [this] { ExitBtnClick(); });
}

void TWizardForm::fitToScreen() {
  // The designed size, widened as far as the texts of the language need, where the screen
  // has room for it; on a small screen, or at a large scale, what the screen offers: the
  // pages scroll and the buttons stay in view. The window can be made smaller down to what
  // still shows the buttons, and larger.
  // The room by the rule every window of the programs opens by, frame included.
  const QSize room = RoomOnScreen(this);
  if (layout()) layout()->activate();
  const int bottom = ButtonBevel->sizeHint().height() + ButtonPanel->sizeHint().height();
  // Room for every button a page may show, in the captions of the language loaded.
  const QMargins m = ButtonPanel->layout()->contentsMargins();
  auto wide = [](const QPushButton* b) {
    return std::max(b->minimumWidth(), b->sizeHint().width());
  };
  const int buttons = m.left() + wide(BackBtn) + wide(NextBtn) + 8 +
                      std::max(wide(CancelBtn), wide(ExitBtn)) + m.right();
  int extra = 0;
  for (const auto& needs : pageWidthNeeds_)
    extra = std::max(extra,
                     needs(std::clamp(room.width() - kWizardClientWidth, 0, kWizardClientWidth)));
  const QSize designed(kWizardClientWidth + extra, kWizardClientHeight);
  setMinimumSize(QSize(buttons, bottom + 120).boundedTo(room));
  resize(designed.boundedTo(room));
}

void TWizardForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Where the pages scroll, the page area is a stop of Tab of its own, so that the keys can
  // scroll a page that has text below the window and no control there; where they do not,
  // it would be a stop that shows nothing.
  const bool scrolls = PageScroll->width() < Wizard->minimumWidth() ||
                       PageScroll->height() < Wizard->minimumHeight();
  PageScroll->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TWizardForm::FormCreate(const QStringList& arguments, const std::string& programFile) {
  makeFolders(programFile);
  loadSettings(arguments);
  loadLanguage();
  // The captions of the language decide the buttons' room.
  fitToScreen();

  // 7-9
  const int phoneBookError = LoadDialupProfiles(NetworkTab->ProfileCombo);
  LoadHostList();
  HostTab->ProtocolCombo->setCurrentIndex(0);

  showStoredNetwork(phoneBookError);
  showStoredSource();
  showStoredServer();
  showStoredServerMode();
  showTrayChoice();
  readModes(arguments);
}

void TWizardForm::makeFolders(const std::string& programFile) {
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
}

void TWizardForm::loadSettings(const QStringList& arguments) {
  // 5: the settings. A value that cannot be read ends the start-up here: saving what was read
  // would replace the rest of the stored settings with defaults. The modes without a window
  // save nothing and need no setting: a stop or an uninstall must work whatever the stored
  // settings hold, so they go on with the defaults.
  auto note = [this](const platform::LocalText& line) {
    std::fprintf(stderr, "KelvaneWiz: %s\n", line.text.c_str());
    StartNotes.push_back(line);
  };
  try {
    Settings.Load();
    for (const platform::LocalText& line : Settings.Notes) note(line);
  } catch (const std::exception& e) {
    bool windowless = false;
    for (int i = 1; i < arguments.size(); ++i)
      for (const char* mode : {"-uninst", "-start", "-stop"})
        windowless = windowless || arguments[i].toLower().startsWith(QLatin1String(mode));
    // A machine hive that cannot be read holds nothing a save could overwrite, and the
    // finish refuses to write into it in its own words: the pages start from the defaults.
    const bool hiveUnreadable = !platform::hiveProblem(platform::Hive::LocalMachine).empty();
    if (!windowless && !hiveUnreadable) throw;
    // Going on with the defaults is no reason to keep quiet about what could not be read.
    for (const platform::LocalText& line : Settings.Notes) note(line);
    note(platform::LocalText::Plain(e.what()));
    Settings.SetDefaults();
  }
}

void TWizardForm::loadLanguage() {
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
}

void TWizardForm::showStoredNetwork(int phoneBookError) {
  // 10: network page.
  const bool dialup = Settings.Flags.test(fDialup);
  setOptionChecked(NetworkTab->LanBtn, !dialup);
  setOptionChecked(NetworkTab->DialupBtn, dialup);
  const QString missing = ChooseStoredProfile(
      NetworkTab->ProfileCombo, QString::fromStdString(Settings.DialupProfile), dialup, true);
  NetworkNotices.clear();
  if (phoneBookError != 0)
    NetworkNotices << failureText(
        "PHONEBOOK_UNREADABLE",
        {QString::fromStdString(platform::dialup::phoneBookDir()),
         QString::fromStdString(platform::systemErrorText(phoneBookError))});
  if (!missing.isEmpty())
    NetworkNotices << failureText(
        phoneBookError != 0 ? "DIALUP_PROFILE_KEPT" : "DIALUP_PROFILE_MISSING", {missing});
  for (const QString& line : NetworkNotices)
    std::fprintf(stderr, "KelvaneWiz: %s\n", qPrintable(line));
  NetworkTab->LoginEdit->setText(QString::fromStdString(Settings.DialupLogin));
  NetworkTab->PasswordEdit->setText(QString::fromStdString(Settings.DialupPassword));
}

void TWizardForm::showStoredSource() {
  // 11: source page.
  // Both anycast and multicast stored show as the service reads them, and a finish that leaves
  // the source as shown keeps both (settings/NetworkChoice.h).
  switch (StoredTimeSource(Settings.Flags)) {
    case TKelvaneTimeSource::Unicast:
      SourceTab->UnicastBtn->setChecked(true);
      break;
    case TKelvaneTimeSource::Anycast:
      SourceTab->AnycastBtn->setChecked(true);
      break;
    case TKelvaneTimeSource::Multicast:
      SourceTab->MulticastBtn->setChecked(true);
      break;
  }
}

void TWizardForm::showStoredServer() {
  // 12: time-server page. A stored server that the list holds is chosen there, as the user
  // chose it; only one the list lacks goes into the entry field.
  // The server shown is the first the service asks: a line it passes over (no "=", or a
  // protocol it does not know) is no choice to offer, and offered would be added anew.
  std::optional<TKelvaneServerLine> first;
  for (const std::string& line : Settings.HostList) {
    const TKelvaneServerLine server = ReadServerLine(line);
    if (server.HasProtocol && ValidProtocolIndex(server.Protocol)) {
      first = server;
      break;
    }
  }
  if (!first) {
    HostTab->SelectHostBtn->setChecked(true);
  } else {
    const QString name = QString::fromStdString(first->Host);
    if (QTreeWidgetItem* row = findListedHost(name, first->Protocol)) {
      HostTab->SelectHostBtn->setChecked(true);
      HostTab->HostList->setCurrentItem(row);
    } else {
      HostTab->EnterHostBtn->setChecked(true);
      HostTab->HostNameEdit->setText(name);
      HostTab->ProtocolCombo->setCurrentIndex(first->Protocol);
    }
  }
}

void TWizardForm::showStoredServerMode() {
  // 13: server page.
  const bool serverMode = Settings.Flags.test(fServerMode);
  setOptionChecked(ServerTab->NoServerBtn, !serverMode);
  setOptionChecked(ServerTab->InstallServerBtn, serverMode);
  ServerTab->SendMulticastBtn->setChecked(BroadcastChosen(Settings));
}

void TWizardForm::showTrayChoice() {
  // The tray clock is offered only where its program is: a choice of a clock that is not
  // there would be reported as done and install nothing.
  const bool trayPresent = TrayProgramPresent();
  TrayTab->TrayBtn->setEnabled(trayPresent);
  setOptionChecked(TrayTab->TrayBtn, trayPresent);
  setOptionChecked(TrayTab->NoTrayBtn, !trayPresent);
  TrayTab->TrayMissingLabel->setVisible(!trayPresent);
}

void TWizardForm::readModes(const QStringList& arguments) {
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
  if (!StartNotes.empty() || !NetworkNotices.isEmpty()) {
    QStringList paragraphs;
    if (!StartNotes.empty()) {
      QString notes = text("SETTINGS_NOTES");
      for (const platform::LocalText& n : StartNotes) notes += u'\n' + LocalTextOf(StringTable, n);
      paragraphs << notes;
    }
    paragraphs << NetworkNotices;
    // On the window, without a loop of its own: the pages can be read behind it.
    auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), paragraphs.join(u'\n'),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->open();
  }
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
  // The rule the Edit Host dialog checks a name by, so both windows take the same names.
  const QString name = platform::TrimBlanks(text);
  return IsValidHostName(name) ? name : QString();
}

void TWizardForm::EnableControls() {
  // 1-4: dial-up needs a profile and a server to dial for. The connection is unicast's: with
  // another source neither the LAN nor dial-up is offered, as in the settings dialog, and both
  // keep their choice for a return to unicast, as the stored choice stays
  // (settings/NetworkChoice.h). Without a profile to dial, a dial-up choice cannot stand at all
  // and falls back to the LAN, so one connection is chosen.
  const bool dialup = OfferConnection(
      NetworkTab->LanBtn, NetworkTab->DialupBtn, NetworkTab->ProfileCombo, ChosenSource(),
      {NetworkTab->ProfileLabel, NetworkTab->ProfileCombo, NetworkTab->LoginLabel,
       NetworkTab->LoginEdit, NetworkTab->PasswordLabel, NetworkTab->PasswordEdit});
  HostTab->HostList->setEnabled(HostTab->SelectHostBtn->isChecked());
  const bool enter = HostTab->EnterHostBtn->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{HostTab->HostNameLabel, HostTab->HostNameEdit,
                                                    HostTab->ProtocolLabel, HostTab->ProtocolCombo})
    w->setEnabled(enter);
  ServerTab->SendMulticastBtn->setEnabled(ServerTab->InstallServerBtn->isChecked());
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
  if (page == NetworkPage && dialup)
    NextBtn->setEnabled(NetworkTab->ProfileCombo->currentIndex() >= 0);
  if (page == HostPage) {
    if (HostTab->SelectHostBtn->isChecked())
      NextBtn->setEnabled(!HostTab->HostList->selectedItems().isEmpty());
    else
      NextBtn->setEnabled(
          TimeSourceComplete(TKelvaneTimeSource::Unicast, {ChosenHostLine().toStdString()}));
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
      NewIndex = DialupChosen() ? HostPage : SourcePage;
      break;
    case SourcePage:
      if (SourceTab->UnicastBtn->isChecked())
        NewIndex = HostPage;
      else
        finish = true;
      break;
    case HostPage:
      NewIndex = TrayPage;
      break;
    case TrayPage:
      if (DialupChosen())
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
// The server list

void TWizardForm::LoadHostList() {
  HostTab->HostList->ResetSort(0);
  HostTab->HostList->SetEntries(ReadHostFile(FindHostFile(InstallDir)));
}

int TWizardForm::HostListCompare(const QTreeWidgetItem* Item1, const QTreeWidgetItem* Item2) const {
  return HostTab->HostList->Compare(Item1, Item2);
}

void TWizardForm::HostListColumnClick(int Column) {
  HostTab->HostList->ColumnClick(Column);
}

QColor TWizardForm::HostListCustomDrawItem(int Row) const {
  return HostTab->HostList->RowColour(Row);
}

void TWizardForm::HostListDblClick() {
  NextBtn->click();
}

void TWizardForm::LanguageLanguageChanged() {
  HostTab->HostList->headerItem()->setText(0, StringTable->Values(QStringLiteral("HOSTLIST_COL1")));
  HostTab->HostList->headerItem()->setText(1, StringTable->Values(QStringLiteral("HOSTLIST_COL2")));
  HostTab->HostList->headerItem()->setText(2, StringTable->Values(QStringLiteral("HOSTLIST_COL3")));
  // The protocol column as wide as its header and the longest protocol name.
  const QFontMetrics fm = HostTab->HostList->fontMetrics();
  int width = HostTab->HostList->header()->fontMetrics().horizontalAdvance(
                  HostTab->HostList->headerItem()->text(2)) +
              3 * HostTab->HostList->style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
  for (const TKelvaneProtocol& p : KelvaneProtocols)
    width = std::max(width, fm.horizontalAdvance(QString::fromLatin1(p.Text)) + 16);
  HostTab->HostList->setColumnWidth(2, std::max(width, 75));
  HostTab->HostList->FitNameColumn();
}

QTreeWidgetItem* TWizardForm::findListedHost(const QString& name, int protocol) const {
  // Host names are compared as the stored list compares its lines: without regard to case.
  for (QTreeWidgetItem* row : HostTab->HostList->Rows())
    if (THostListView::ItemProtocol(row) == protocol &&
        row->text(THostListView::hcName).compare(platform::TrimBlanks(name), Qt::CaseInsensitive) ==
            0)
      return row;
  return nullptr;
}

bool TWizardForm::DialupChosen() const {
  return NetworkTab->DialupBtn->isEnabled() && NetworkTab->DialupBtn->isChecked();
}

TKelvaneTimeSource TWizardForm::ChosenSource() const {
  return SourceTab->AnycastBtn->isChecked()     ? TKelvaneTimeSource::Anycast
         : SourceTab->MulticastBtn->isChecked() ? TKelvaneTimeSource::Multicast
                                                : TKelvaneTimeSource::Unicast;
}

QString TWizardForm::ChosenHostLine() const {
  if (HostTab->SelectHostBtn->isChecked()) {
    const QList<QTreeWidgetItem*> selected = HostTab->HostList->selectedItems();
    if (!selected.isEmpty())
      return QString::fromStdString(ServerLine(selected.first()->text(0).toStdString(),
                                               THostListView::ItemProtocol(selected.first())));
  }
  const QString name = CleanHostName(HostTab->HostNameEdit->text());
  if (name.isEmpty() || HostTab->ProtocolCombo->currentIndex() < 0) return QString();
  return QString::fromStdString(
      ServerLine(name.toStdString(), HostTab->ProtocolCombo->currentIndex()));
}

// ---------------------------------------------------------------------------------------------
// The finish and the command-line modes

namespace {

// Whether the list names the server of line: each line read as the service and the dialog
// read it, so "clock.example=00" is the SNTP server "clock.example=0" chooses.
bool containsLine(const std::vector<std::string>& lines, const QString& line) {
  const TKelvaneServerLine chosen = ReadServerLine(line.toStdString());
  for (const std::string& l : lines) {
    const TKelvaneServerLine stored = ReadServerLine(l);
    if (stored.HasProtocol && stored.Protocol == chosen.Protocol &&
        QString::fromStdString(stored.Host)
                .compare(QString::fromStdString(chosen.Host), Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

}  // namespace

void TWizardForm::SaveConfiguration() {
  wizard_detail::WaitCursor wait;
  Failures.clear();
  auto& flags = Settings.Flags;
  const TAKelvaneFlags storedFlags = flags;

  // 1: network, by the rule the dialog stores it with too. The wizard offers no choice of
  // dialling and hanging up: a dial-up chosen keeps them as stored. It offers no proxy either:
  // the proxy stays as stored.
  const TKelvaneTimeSource source = ChosenSource();
  std::optional<TKelvaneDialupChoice> dialup;
  if (DialupChosen() && NetworkTab->ProfileCombo->currentIndex() >= 0)
    dialup = TKelvaneDialupChoice{NetworkTab->ProfileCombo->currentText().toStdString(),
                                  NetworkTab->LoginEdit->text().toStdString(),
                                  NetworkTab->PasswordEdit->text().toStdString(),
                                  flags.test(fDialupConnect), flags.test(fDialupHangup)};
  StoreConnectionChoice(Settings, source, dialup);

  // 2: source. Unicast adds the chosen server to those the list already holds.
  StoreTimeSourceChoice(Settings, source, storedFlags);
  if (source == TKelvaneTimeSource::Unicast) {
    const QString line = ChosenHostLine();
    if (!line.isEmpty() && !containsLine(Settings.HostList, line))
      Settings.HostList.push_back(line.toStdString());
  }

  // 3: the system's other time services go over to manual start.
  HandOverTimeServices();

  // 4: server mode. A "yes" runs the SNTP and Time servers and broadcasts as the box says; a
  // "no" keeps what was chosen with server mode for a later return, as the dialog does.
  StoreServerOffer(Settings, ServerTab->InstallServerBtn->isChecked(),
                   ServerTab->SendMulticastBtn->isChecked());

  // 5: tray clock.
  if (TrayTab->TrayBtn->isChecked()) flags.set(fTrayEnabled);

  // The logon entries written below are the panel's, to start in the tray, and the tray
  // clock's when it is chosen: the flags the panel writes the same entries by say so too, so
  // its next save keeps them rather than undoing them. What this turns on that was stored
  // off is said on the final page.
  finishNotes_.clear();
  if (!storedFlags.test(fAutoStart) || !storedFlags.test(fAutoStartTray))
    finishNotes_ << text("AUTOSTART_PANEL_ON");
  if (TrayTab->TrayBtn->isChecked() &&
      (!storedFlags.test(fTrayEnabled) || !storedFlags.test(fAutoStartTrayClock)))
    finishNotes_ << text("AUTOSTART_TRAY_ON");
  flags.set(fAutoStart);
  flags.set(fAutoStartTray);
  if (TrayTab->TrayBtn->isChecked()) flags.set(fAutoStartTrayClock);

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
  WriteAutostart(TrayTab->TrayBtn->isChecked());
  InstallServices();

  showFinishResult();
}

void TWizardForm::showFinishResult() {
  if (finalTitleText_.isEmpty()) finalTitleText_ = FinalTab->Title->text();
  const bool failed = !Failures.isEmpty();
  if (failed) {
    FinalTab->Title->setText(text("FINISH_FAILED_CAPTION"));
    QString body = text("FINISH_FAILED") + QLatin1String("\n");
    for (const QString& f : Failures) body += QStringLiteral("\n\u2022 ") + f;
    body += QLatin1String("\n\n") + text("FINISH_FAILED_HINT");
    FinalTab->FinalErrors->setText(body);
  } else {
    FinalTab->Title->setText(finalTitleText_);
  }
  FinalTab->FinalErrors->setVisible(failed);
  FinalTab->FinalNotes->setText(finishNotes_.join(u'\n'));
  FinalTab->FinalNotes->setVisible(!failed && !finishNotes_.isEmpty());
  FinalTab->FinalText1->setVisible(!failed);
  FinalTab->FinalText2->setVisible(!failed);
}

void TWizardForm::RemoveInstallation() {
  wizard_detail::WaitCursor wait;
  TKelvaneSetupActions::RemoveInstallation();
}

void TWizardForm::StartServices() {
  wizard_detail::WaitCursor wait;
  TKelvaneSetupActions::StartServices();
}

void TWizardForm::StopServices() {
  wizard_detail::WaitCursor wait;
  TKelvaneSetupActions::StopServices();
}
