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
#include <QShowEvent>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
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

// The built-in string table; a language file may replace every value. The texts of failures
// name the service (first "%s") and give the system's reason (the last "%s").
const char* const kBuiltInStrings[] = {
    "CANCEL_CAPTION=Cancel",
    "CANCEL_WIZARD=Are you sure that you want to cancel this wizard without completing the "
    "configuration ?",
    "HOSTLIST_COL1=Name",
    "HOSTLIST_COL2=Description",
    "HOSTLIST_COL3=Protocol",
    "SERVICE_DESC=Network Time Synchronization Service",
    "FINISH_FAILED_CAPTION=Not Complete",
    "FINISH_FAILED=Kelvane could not be configured completely:",
    "FINISH_FAILED_HINT=Please correct the cause and run this wizard again.",
    "ERROR_SETTINGS=The settings could not be written: %s",
    "ERROR_AUTOSTART=The autostart entries could not be written: %s",
    "ERROR_TIMESERVICE=The time service %s could not be stopped and disabled: %s",
    "ERROR_TIMESERVICE_ENABLE=The time service %s could not be enabled again: %s",
    "ERROR_INSTALL=The service %s could not be installed: %s",
    "ERROR_START=The service %s could not be started: %s",
    "ERROR_STOP=The service %s could not be stopped: %s",
    "ERROR_UNINSTALL=The service %s could not be removed: %s",
    "ERROR_NOT_INSTALLED=The service %s is not installed.",
};

// The window's geometry.
constexpr int kClientWidth = 498;
constexpr int kClientHeight = 359;
constexpr int kPagesHeight = 313;
constexpr int kStripWidth = 164;
constexpr int kBandHeight = 58;

bool isLanguageId(const std::string& id) {
  if (id.size() != 8) return false;
  for (unsigned char c : id)
    if (!std::isxdigit(c)) return false;
  return true;
}

std::string quoted(const std::string& path) {
  return "\"" + path + "\"";
}

// The reason a service step failed, as the service handler recorded it.
QString reasonOf(const std::string& errorText, int errorCode, int fallbackCode) {
  QString reason = QString::fromStdString(errorText).trimmed();
  if (reason.isEmpty())
    reason = QString::fromStdString(platform::scm::errorText(errorCode ? errorCode : fallbackCode));
  return reason;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry,
                  bool wrap = true) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(geometry);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QRadioButton* makeOption(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QRadioButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(geometry);
  QFont f = button->font();
  f.setBold(true);
  button->setFont(f);
  return button;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TWizardForm::TWizardForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("WizardForm"));
  setWindowTitle(QStringLiteral("Kelvane Setup Wizard"));
  setWindowIcon(WizardWindowIcon());
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);

  auto makeHandler = [this](const char* name, const char* service, const char* display) {
    auto* h = new TAServiceHandler(this);
    h->setObjectName(QLatin1String(name));
    h->ServiceName = service;
    h->DisplayName = display;
    h->Flags = {sfAutoStart, sfInteractive};
    // No handler is bound to the status, so the polling costs nothing; it is set as the
    // panel sets it.
    h->SetInterval(1000);
    return h;
  };
  ServiceHandler = makeHandler("ServiceHandler", "KelvaneSync", "Kelvane");
  W32TimeHandler = makeHandler("W32TimeHandler", "W32Time", "Kelvane");
  ScheduleServiceHandler =
      makeHandler("ScheduleServiceHandler", "KelvaneSchedule", "KVS Task Scheduler");

  StringTable = new TAStringTable(this);
  StringTable->setObjectName(QStringLiteral("StringTable"));
  QStringList lines;
  for (const char* line : kBuiltInStrings) lines << QString::fromUtf8(line);
  StringTable->SetStrings(lines);

  Language = new TASimpleLanguage(this);
  Language->setObjectName(QStringLiteral("Language"));
  Language->Primary = true;
  Language->OnLanguageChanged = [this](QObject*) { LanguageLanguageChanged(); };

  Images = WizardListImages();
  TimeServices = CreateSystemTimeServices();
  AskCancel = [this](const QString& Text, const QString& Caption) {
    return QMessageBox::question(this, Caption, Text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };

  createControls();
}

TWizardForm::~TWizardForm() = default;

QWidget* TWizardForm::addPage(const char* name, const QString& caption) {
  auto* page = new QWidget;
  page->setObjectName(QLatin1String(name));
  page->setAutoFillBackground(true);
  Wizard->addTab(page, caption);
  return page;
}

QWidget* TWizardForm::addBandPage(const char* name, const QString& heading,
                                  const QString& description, int picture) {
  QString base = QLatin1String(name);
  base.chop(3);  // "NetworkTab" -> "Network"
  QWidget* page = addPage(name, heading);

  auto* band = new QWidget(page);
  band->setGeometry(0, 0, kClientWidth, kBandHeight);
  band->setAutoFillBackground(true);
  QPalette pal = band->palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  band->setPalette(pal);

  QLabel* title = makeLabel(band, "", heading, QRect(16, 9, 400, 16), false);
  title->setObjectName(base + QLatin1String("Title"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  QLabel* desc = makeLabel(band, "", description, QRect(32, 28, 390, 28));
  desc->setObjectName(base + QLatin1String("Description"));

  auto* image = new QLabel(band);
  image->setGeometry(kClientWidth - 55 - 6, 2, 55, 55);
  image->setPixmap(WizardPagePicture(static_cast<TWizardPicture>(picture)));

  auto* line = new QFrame(page);
  line->setGeometry(0, kBandHeight, kClientWidth, 2);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return page;
}

void TWizardForm::createControls() {
  Wizard = new TAWizard(this);
  Wizard->setObjectName(QStringLiteral("Wizard"));
  Wizard->setGeometry(0, 0, kClientWidth, kPagesHeight);
  Wizard->OnNextPage = [this](TAWizard*, int OldIndex, int& NewIndex) {
    WizardNextPage(OldIndex, NewIndex);
  };
  Wizard->OnChange = [this](TAWizard*) { WizardChange(); };

  const QPixmap strip = WizardStripPicture(QSize(kStripWidth, kPagesHeight));
  auto addStripPage = [&](const char* name, const char* base, const QString& heading) {
    QWidget* page = addPage(name, heading);
    auto* picture = new QLabel(page);
    picture->setGeometry(0, 0, kStripWidth, kPagesHeight);
    picture->setPixmap(strip);
    QLabel* title = makeLabel(page, base, heading,
                              QRect(kStripWidth + 14, 14, kClientWidth - kStripWidth - 24, 44));
    QFont f = title->font();
    f.setBold(true);
    f.setPixelSize(16);
    title->setFont(f);
    return std::make_pair(page, title);
  };
  constexpr int textLeft = kStripWidth + 14;
  constexpr int textWidth = kClientWidth - kStripWidth - 28;

  // 0: welcome
  WelcomeTab = addStripPage("WelcomeTab", "WelcomeTitle",
                            QStringLiteral("Welcome to the Kelvane Configuration Wizard"))
                   .first;
  makeLabel(WelcomeTab, "WelcomeText1",
            QStringLiteral("This will setup a basic configuration to use Kelvane on your "
                           "computer."),
            QRect(textLeft, 72, textWidth, 32));
  makeLabel(WelcomeTab, "WelcomeText2",
            QStringLiteral("The following pages will request some information about your "
                           "network environment and how to use the software."),
            QRect(textLeft, 112, textWidth, 48));
  makeLabel(WelcomeTab, "WelcomeText3",
            QStringLiteral("Click 'Next' to continue or 'Cancel' the exit the wizard."),
            QRect(textLeft, 262, textWidth, 32));

  // 1: network connection
  NetworkTab =
      addBandPage("NetworkTab", QStringLiteral("Network Connection"),
                  QStringLiteral("Please select the network connection want to use"), wpNetwork);
  makeLabel(NetworkTab, "NetworkText1",
            QStringLiteral("Select the kind of network connection to use with Kelvane. Please "
                           "use the right connection to get access to a valid time server."),
            QRect(16, 68, 466, 30));
  LanBtn =
      makeOption(NetworkTab, "LanBtn", QStringLiteral("Use local area network connection (LAN)"),
                 QRect(24, 104, 450, 20));
  LanBtn->setChecked(true);
  DialupBtn = makeOption(NetworkTab, "DialupBtn", QStringLiteral("Use dial up network connection"),
                         QRect(24, 126, 450, 20));
  makeLabel(NetworkTab, "NetworkText2",
            QStringLiteral("If you want to use a dial-up network profile, please enter also the "
                           "login name and password to access the remote network."),
            QRect(44, 150, 438, 30));
  ProfileLabel = makeLabel(NetworkTab, "ProfileLabel", QStringLiteral("Profile:"),
                           QRect(44, 191, 100, 18), false);
  ProfileCombo = new QComboBox(NetworkTab);
  ProfileCombo->setObjectName(QStringLiteral("ProfileCombo"));
  ProfileCombo->setGeometry(150, 187, 220, 22);
  LoginLabel = makeLabel(NetworkTab, "LoginLabel", QStringLiteral("Login name:"),
                         QRect(44, 221, 100, 18), false);
  LoginEdit = new QLineEdit(NetworkTab);
  LoginEdit->setObjectName(QStringLiteral("LoginEdit"));
  LoginEdit->setGeometry(150, 217, 220, 22);
  PasswordLabel = makeLabel(NetworkTab, "PasswordLabel", QStringLiteral("Password:"),
                            QRect(44, 251, 100, 18), false);
  PasswordEdit = new QLineEdit(NetworkTab);
  PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
  PasswordEdit->setGeometry(150, 247, 220, 22);
  PasswordEdit->setEchoMode(QLineEdit::Password);

  // 2: time source
  SourceTab = addBandPage(
      "SourceTab", QStringLiteral("Time Source"),
      QStringLiteral("Select here how the client should receive the time information"), wpSource);
  makeLabel(SourceTab, "SourceText",
            QStringLiteral("The Kelvane client can receive the time information in three "
                           "different ways. Please select one of the following options:"),
            QRect(16, 66, 466, 30));
  UnicastBtn = makeOption(SourceTab, "UnicastBtn",
                          QStringLiteral("Send query to a special time server (Unicast)"),
                          QRect(16, 98, 466, 20));
  UnicastBtn->setChecked(true);
  makeLabel(SourceTab, "UnicastText",
            QStringLiteral("If this option is set, the time client will contact one or more time "
                           "servers directly by its name or address to query the current time "
                           "information."),
            QRect(36, 118, 446, 30));
  AnycastBtn = makeOption(SourceTab, "AnycastBtn",
                          QStringLiteral("Send broadcast to your local network (Anycast)"),
                          QRect(16, 154, 466, 20));
  makeLabel(SourceTab, "AnycastText",
            QStringLiteral("In this case, the client sends a requests to the local multicast or "
                           "broadcast address. One or more servers will answer ans the client "
                           "will use the first one received."),
            QRect(36, 174, 446, 44));
  MulticastBtn =
      makeOption(SourceTab, "MulticastBtn",
                 QStringLiteral("Listen to server messages from your local network (Multicast)"),
                 QRect(16, 222, 466, 20));
  makeLabel(SourceTab, "MulticastText",
            QStringLiteral("Select this option if a time server in your local network is sending "
                           "time information periodically to the multicast address. The client "
                           "will listen to this address."),
            QRect(36, 242, 446, 44));

  // 3: time server
  HostTab =
      addBandPage("HostTab", QStringLiteral("Time Server"),
                  QStringLiteral("Enter a time server to use or select one from the list"), wpHost);
  makeLabel(HostTab, "HostText",
            QStringLiteral("Please select a time server from the host list to request the curent "
                           "time information. You can also enter a name or address into the "
                           "field below."),
            QRect(16, 64, 466, 30));
  SelectHostBtn =
      makeOption(HostTab, "SelectHostBtn", QStringLiteral("Select a time server from the list"),
                 QRect(16, 94, 466, 18));
  SelectHostBtn->setChecked(true);
  HostList = new THostListView(HostTab, 3, QColor(248, 248, 248));
  HostList->setObjectName(QStringLiteral("HostList"));
  HostList->Images = Images;
  HostList->ResetSort(0);
  HostList->setGeometry(34, 113, 448, 104);
  HostList->setHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Protocol")});
  HostList->setColumnWidth(0, 140);
  HostList->setColumnWidth(1, 162);
  HostList->setColumnWidth(2, 75);
  HostList->setSelectionMode(QAbstractItemView::SingleSelection);
  HostList->setIconSize(QSize(16, 16));
  // The description takes the room the name and protocol leave; a longer one ends in "…"
  // and shows whole as the row's tooltip.
  HostList->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  EnterHostBtn = makeOption(HostTab, "EnterHostBtn",
                            QStringLiteral("I want to use the following time server:"),
                            QRect(16, 222, 466, 18));
  HostNameLabel = makeLabel(HostTab, "HostNameLabel", QStringLiteral("Hostname/Address:"),
                            QRect(34, 249, 112, 18), false);
  HostNameEdit = new QLineEdit(HostTab);
  HostNameEdit->setObjectName(QStringLiteral("HostNameEdit"));
  HostNameEdit->setGeometry(150, 245, 332, 22);
  ProtocolLabel = makeLabel(HostTab, "ProtocolLabel", QStringLiteral("Protocol:"),
                            QRect(34, 280, 112, 18), false);
  ProtocolCombo = new QComboBox(HostTab);
  ProtocolCombo->setObjectName(QStringLiteral("ProtocolCombo"));
  ProtocolCombo->setGeometry(150, 276, 332, 22);
  for (const TKelvaneProtocol& p : KelvaneProtocols)
    ProtocolCombo->addItem(QString::fromLatin1(p.LongText));

  // 4: tray clock
  TrayTab = addBandPage("TrayTab", QStringLiteral("Tray Clock"),
                        QStringLiteral("Select here if you want to enable the tray clock in the "
                                       "taskbar"),
                        wpTray);
  makeLabel(TrayTab, "TrayText1",
            QStringLiteral("Kelvane has a build-in tray clock feature. This clock replaces the "
                           "regular clock in the windows taskbar. The Tray Clock shows detailed "
                           "time and date information and offers direct access to several "
                           "features of Kelvane."),
            QRect(16, 70, 466, 58));
  makeLabel(TrayTab, "TrayText2",
            QStringLiteral("Please select here if you want to install the tray clock. The "
                           "appearance of the clock can be set in the Kelvane configuration "
                           "panel."),
            QRect(16, 134, 466, 44));
  NoTrayBtn = makeOption(TrayTab, "NoTrayBtn",
                         QStringLiteral("No, I don't want to install the tray clock now"),
                         QRect(32, 196, 450, 20));
  TrayBtn = makeOption(TrayTab, "TrayBtn", QStringLiteral("Yes, I want to install the tray clock"),
                       QRect(32, 222, 450, 20));
  TrayBtn->setChecked(true);

  // 5: server mode
  ServerTab =
      addBandPage("ServerTab", QStringLiteral("Server Mode"),
                  QStringLiteral("Select here if you want to enable server mode"), wpServer);
  makeLabel(ServerTab, "ServerText1",
            QStringLiteral("Kelvane can run as a time server for your time clients. Select one "
                           "of the following options to enable or disable the time server mode."),
            QRect(16, 70, 466, 30));
  makeLabel(ServerTab, "ServerText2",
            QStringLiteral("Please note that the server mode can conflict with other time server "
                           "applications on this computer. You should make sure first that there "
                           "is no other server application running."),
            QRect(16, 108, 466, 44));
  NoServerBtn = makeOption(ServerTab, "NoServerBtn",
                           QStringLiteral("No, I don't need a time server on this computer"),
                           QRect(32, 172, 450, 20));
  NoServerBtn->setChecked(true);
  InstallServerBtn = makeOption(ServerTab, "InstallServerBtn",
                                QStringLiteral("Yes, I want to enable the time server mode"),
                                QRect(32, 198, 450, 20));
  SendMulticastBtn = new QCheckBox(
      QStringLiteral("Send time information periodically to the local multicast address"),
      ServerTab);
  SendMulticastBtn->setObjectName(QStringLiteral("SendMulticastBtn"));
  SendMulticastBtn->setGeometry(52, 224, 430, 20);
  SendMulticastBtn->setEnabled(false);

  // 6: complete
  auto final = addStripPage("FinalTab", "FinalTitle", QStringLiteral("Complete"));
  FinalTab = final.first;
  FinalTitle = final.second;
  FinalText1 = makeLabel(FinalTab, "FinalText1",
                         QStringLiteral("Kelvane was successfully configured regarding the "
                                        "information you've entered."),
                         QRect(textLeft, 72, textWidth, 32));
  FinalText2 = makeLabel(
      FinalTab, "FinalText2",
      QStringLiteral("To setup additional features or change the existing settings, please "
                     "click on the 'Settings' button in the configuration panel. "),
      QRect(textLeft, 112, textWidth, 48));
  makeLabel(FinalTab, "FinalText3", QStringLiteral("Click on 'Exit' to leave this wizard."),
            QRect(textLeft, 262, textWidth, 32));
  // Its text is made from the string table at the finish, so it carries no name a language
  // file could address.
  FinalErrors = new QLabel(FinalTab);
  FinalErrors->setGeometry(textLeft, 66, textWidth, 190);
  FinalErrors->setWordWrap(true);
  FinalErrors->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  FinalErrors->setTextFormat(Qt::PlainText);
  FinalErrors->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FinalErrors->hide();

  Wizard->Loaded();

  // Buttons under the pages.
  ButtonBevel = new QFrame(this);
  ButtonBevel->setGeometry(0, kPagesHeight, kClientWidth, 2);
  ButtonBevel->setFrameShape(QFrame::HLine);
  ButtonBevel->setFrameShadow(QFrame::Sunken);
  auto makeButton = [this](const char* name, const QString& text, int left) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(left, 324, 80, 25);
    b->setAutoDefault(false);
    return b;
  };
  BackBtn = makeButton("BackBtn", QStringLiteral("< &Back"), 240);
  NextBtn = makeButton("NextBtn", QStringLiteral("&Next >"), 320);
  NextBtn->setDefault(true);
  CancelBtn = makeButton("CancelBtn", QStringLiteral("Cancel"), 408);
  ExitBtn = makeButton("ExitBtn", QStringLiteral("Exit"), 408);
  BackBtn->hide();
  ExitBtn->hide();

  // Event bindings.
  for (QRadioButton* b : {LanBtn, DialupBtn, UnicastBtn, AnycastBtn, MulticastBtn, SelectHostBtn,
                          EnterHostBtn, NoTrayBtn, TrayBtn, NoServerBtn, InstallServerBtn})
    connect(b, &QAbstractButton::clicked, this, [this] { EnableControls(); });
  connect(SendMulticastBtn, &QAbstractButton::clicked, this, [this] { EnableControls(); });
  for (QLineEdit* e : {LoginEdit, PasswordEdit, HostNameEdit})
    connect(e, &QLineEdit::textChanged, this, [this] { EnableControls(); });
  for (QComboBox* c : {ProfileCombo, ProtocolCombo})
    connect(c, &QComboBox::currentIndexChanged, this, [this] { EnableControls(); });
  connect(HostList, &QTreeWidget::itemSelectionChanged, this, [this] { HostListSelectItem(); });
  connect(HostList, &QTreeWidget::itemDoubleClicked, this, [this] { HostListDblClick(); });
  connect(NextBtn, &QPushButton::clicked, this, [this] { NextBtnClick(); });
  connect(BackBtn, &QPushButton::clicked, this, [this] { BackBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  connect(ExitBtn, &QPushButton::clicked, this, [this] { ExitBtnClick(); });

  EnableControls();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void TWizardForm::FormCreate(const QStringList& arguments, const std::string& programFile) {
  // 1-4: where the program lives, the services' programs beside it, its folders.
  const auto slash = programFile.rfind('/');
  InstallDir = slash == std::string::npos ? std::string(".") : programFile.substr(0, slash);
  ServiceHandler->BinaryPath = InstallDir + "/KelvaneSync";
  ScheduleServiceHandler->BinaryPath = InstallDir + "/KelvaneSchedule";
  // "Config" and the host file's "config" are one folder. An installed system logs where the
  // system's logs are, not below its programs.
  platform::forceDirectories(platform::resolveCaseInsensitive(InstallDir, "Config"));
  if (platform::isInstalledProgramDir(InstallDir))
    platform::forceDirectories(platform::defaultLogDir(InstallDir));
  else
    platform::forceDirectories(platform::resolveCaseInsensitive(InstallDir, "Log"));
  ScheduleFilePresent = platform::fileExists(InstallDir + "/KelvaneSchedule");

  // 5: the settings. A value that cannot be read ends the start-up here: saving what was read
  // would replace the rest of the stored settings with defaults.
  Settings.Load();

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

  // 12: time-server page.
  if (Settings.HostList.empty()) {
    SelectHostBtn->setChecked(true);
  } else {
    EnterHostBtn->setChecked(true);
    const QString line = QString::fromStdString(Settings.HostList.front());
    const qsizetype eq = line.indexOf(u'=');
    HostNameEdit->setText(eq >= 0 ? line.left(eq) : line);
    bool ok = false;
    const int protocol = (eq >= 0 ? line.mid(eq + 1) : line).toInt(&ok);
    ProtocolCombo->setCurrentIndex(ok ? protocol : 0);
  }

  // 13: server page.
  const bool serverMode = Settings.Flags.test(fServerMode);
  setOptionChecked(NoServerBtn, !serverMode);
  setOptionChecked(InstallServerBtn, serverMode);
  SendMulticastBtn->setChecked(serverMode && Settings.Flags.test(fServerMulticast));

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

QString TWizardForm::text(const char* key) const {
  return StringTable->Values(QLatin1String(key));
}

QString TWizardForm::failureText(const char* key, const QStringList& args) const {
  QVariantList values;
  for (const QString& a : args) values << a;
  return FormatText(text(key), values);
}

bool TWizardForm::TrayProgramPresent() const {
  return ::access((InstallDir + "/KelvaneTray").c_str(), X_OK) == 0;
}

void TWizardForm::pause500() {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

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

void TWizardForm::handOverTimeServices() {
  if (W32TimeHandler->GetStatus() != ssNotInstalled) {
    if (W32TimeHandler->GetStatus() == ssRunning) {
      W32TimeHandler->Stop();
      const std::string error = W32TimeHandler->ErrorText();
      const int code = W32TimeHandler->LastError();
      pause500();
      if (W32TimeHandler->GetStatus() == ssRunning)
        Failures << failureText("ERROR_STOP",
                                {QString::fromStdString(W32TimeHandler->ServiceName),
                                 reasonOf(error, code, platform::scm::error::Timeout)});
    }
    Registry reg(Hive::LocalMachine);
    try {
      if (reg.openKey(W32TimeKey, false)) reg.writeInteger("Start", 3);
    } catch (const platform::RegistryError&) {
      // Without write access the start type stays; the save below reports the missing right.
    }
  }
  if (!TimeServices) return;
  std::vector<std::string> disabled = DisabledTimeServices();
  for (const std::string& name : TimeServices->RunningServices()) {
    std::string reason;
    if (!TimeServices->StopAndDisable(name, reason)) {
      Failures << failureText("ERROR_TIMESERVICE",
                              {QString::fromStdString(name), QString::fromStdString(reason)});
      continue;
    }
    // Kept at once: whatever fails later, "-uninst" must know what to give back.
    if (std::find(disabled.begin(), disabled.end(), name) == disabled.end()) {
      disabled.push_back(name);
      SetDisabledTimeServices(disabled);
    }
  }
}

std::vector<std::string> TWizardForm::DisabledTimeServices() {
  std::vector<std::string> names;
  Registry reg(Hive::LocalMachine);
  try {
    if (!reg.openKeyReadOnly(SetupKey) || !reg.valueExists(DisabledTimeServicesValue)) return names;
    std::istringstream words(reg.readString(DisabledTimeServicesValue));
    for (std::string name; words >> name;) names.push_back(name);
  } catch (const platform::RegistryError&) {
  }
  return names;
}

bool TWizardForm::SetDisabledTimeServices(const std::vector<std::string>& names) {
  Registry reg(Hive::LocalMachine);
  try {
    if (names.empty()) {
      if (reg.openKey(SetupKey, false)) reg.deleteValue(DisabledTimeServicesValue);
      return true;
    }
    if (!reg.openKey(SetupKey, true)) return false;
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
    reg.writeString(DisabledTimeServicesValue, text);
    return true;
  } catch (const platform::RegistryError&) {
    return false;
  }
}

void TWizardForm::giveBackTimeServices() {
  // Where the machine's services cannot be reached (a stage), the record waits for a run that
  // can.
  if (!TimeServices) return;
  std::vector<std::string> left;
  for (const std::string& name : DisabledTimeServices()) {
    std::string reason;
    if (!TimeServices->EnableAndStart(name, reason)) {
      Failures << failureText("ERROR_TIMESERVICE_ENABLE",
                              {QString::fromStdString(name), QString::fromStdString(reason)});
      left.push_back(name);
    }
  }
  SetDisabledTimeServices(left);
}

void TWizardForm::writeAutostart() {
  // The tray clock starts at logon only where its program is: an entry for a program that is
  // not there would fail at every logon.
  const bool tray = TrayBtn->isChecked() && TrayProgramPresent();
  // The key always exists where the platform keeps it; a fresh registry here starts without
  // it, so it is made.
  Registry reg(Hive::LocalMachine);
  try {
    if (!reg.openKey(RunKey, true)) {
      Failures << failureText("ERROR_AUTOSTART",
                              {QString::fromStdString(platform::systemErrorText(EACCES))});
      return;
    }
    reg.writeString("KelvaneSync", quoted(InstallDir + "/KelvaneCfg") + " -tray");
    if (tray) reg.writeString("KelvaneTray", quoted(InstallDir + "/KelvaneTray"));
  } catch (const platform::RegistryError& e) {
    Failures << failureText("ERROR_AUTOSTART", {QString::fromUtf8(e.what())});
    return;
  }
  // The desktop starts what its autostart folder lists: each Run value has its entry there.
  std::string error;
  if (!platform::autostart::writeEntry("KelvaneSync", "Kelvane",
                                       {InstallDir + "/KelvaneCfg", "-tray"}, &error) ||
      (tray && !platform::autostart::writeEntry("KelvaneTray", "Kelvane tray clock",
                                                {InstallDir + "/KelvaneTray"}, &error)))
    Failures << failureText("ERROR_AUTOSTART", {QString::fromStdString(error)});
}

bool TWizardForm::installService(TAServiceHandler* handler, const char* descriptionKey) {
  const QString name = QString::fromStdString(handler->ServiceName);
  handler->Description = text(descriptionKey).toStdString();
  // One installed before is left as it is: neither reinstalled nor started.
  if (handler->GetStatus() != ssNotInstalled) return true;
  handler->Install(true);
  std::string error = handler->ErrorText();
  int code = handler->LastError();
  pause500();
  if (handler->GetStatus() == ssNotInstalled) {
    Failures << failureText(
        "ERROR_INSTALL", {name, reasonOf(error, code, platform::scm::error::ServiceDoesNotExist)});
    return false;
  }
  handler->Start();
  error = handler->ErrorText();
  code = handler->LastError();
  pause500();
  if (handler->GetStatus() != ssRunning) {
    Failures << failureText("ERROR_START",
                            {name, reasonOf(error, code, platform::scm::error::ServiceNotActive)});
    return false;
  }
  return true;
}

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
  handOverTimeServices();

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

  // 7: save.
  try {
    if (!Settings.Save())
      Failures << failureText("ERROR_SETTINGS",
                              {QString::fromStdString(platform::systemErrorText(EACCES))});
  } catch (const std::exception& e) {
    Failures << failureText("ERROR_SETTINGS", {QString::fromUtf8(e.what())});
  }

  // 8-10
  writeAutostart();
  installService(ServiceHandler, "SERVICE_DESC");
  if (ScheduleFilePresent) installService(ScheduleServiceHandler, "SCHEDULE_DESC");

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
  Failures.clear();
  // A machine hive that cannot be read hides what was installed, and nothing may be written
  // into it: the services still running are stopped (they answer on their own sockets), and
  // the hive's fault is the failure.
  if (const std::string hive = platform::hiveProblem(Hive::LocalMachine); !hive.empty()) {
    StopServices();
    Failures << QString::fromStdString(hive);
    return;
  }
  if (auto panel = winmsg::findWindow(PanelWindowClass))
    winmsg::postMessage(*panel, winmsg::WM_QUIT, 0, 0);
  if (auto tray = winmsg::findWindow(TrayClockWindowClass))
    winmsg::postMessage(*tray, winmsg::WM_CLOSE, 0, 0);

  // The panel's and the tray clock's entries: what the finish wrote goes.
  Registry reg(Hive::LocalMachine);
  const bool runKey = reg.openKey(RunKey, false);
  for (const char* value : {"KelvaneSync", "KelvaneTray"}) {
    if (runKey && reg.valueExists(value) && !reg.deleteValue(value))
      Failures << failureText("ERROR_AUTOSTART",
                              {QString::fromStdString(platform::systemErrorText(EACCES))});
    std::string autostartError;
    if (!platform::autostart::removeEntry(value, &autostartError))
      Failures << failureText("ERROR_AUTOSTART", {QString::fromStdString(autostartError)});
  }
  reg.closeKey();

  auto remove = [this](TAServiceHandler* handler) {
    const QString name = QString::fromStdString(handler->ServiceName);
    if (handler->GetStatus() == ssNotInstalled) return;
    std::string error;
    int code = 0;
    if (handler->GetStatus() == ssRunning) {
      handler->Stop();
      error = handler->ErrorText();
      code = handler->LastError();
      pause500();
    }
    // One that still runs stays installed: removing it would leave a service nobody can
    // control.
    if (handler->GetStatus() == ssRunning) {
      Failures << failureText("ERROR_STOP",
                              {name, reasonOf(error, code, platform::scm::error::Timeout)});
      return;
    }
    handler->Uninstall();
    error = handler->ErrorText();
    code = handler->LastError();
    pause500();
    if (handler->GetStatus() != ssNotInstalled)
      Failures << failureText(
          "ERROR_UNINSTALL",
          {name, reasonOf(error, code, platform::scm::error::ServiceMarkedForDelete)});
  };
  remove(ServiceHandler);
  if (ScheduleFilePresent) remove(ScheduleServiceHandler);
  // The machine's own time service again, once ours is gone: never two on one clock.
  if (ServiceHandler->GetStatus() == ssNotInstalled) giveBackTimeServices();
}

void TWizardForm::StartServices() {
  WaitCursor wait;
  Failures.clear();
  auto start = [this](TAServiceHandler* handler) {
    const QString name = QString::fromStdString(handler->ServiceName);
    const TAServiceStatus status = handler->GetStatus();
    if (status == ssNotInstalled) {
      Failures << failureText("ERROR_NOT_INSTALLED", {name});
      return;
    }
    if (status == ssRunning) return;
    handler->Start();
    const std::string error = handler->ErrorText();
    const int code = handler->LastError();
    pause500();
    if (handler->GetStatus() != ssRunning)
      Failures << failureText(
          "ERROR_START", {name, reasonOf(error, code, platform::scm::error::ServiceNotActive)});
  };
  start(ServiceHandler);
  if (ScheduleFilePresent) start(ScheduleServiceHandler);
}

void TWizardForm::StopServices() {
  WaitCursor wait;
  Failures.clear();
  if (auto panel = winmsg::findWindow(PanelWindowClass))
    winmsg::postMessage(*panel, winmsg::WM_QUIT, 0, 0);
  auto stop = [this](TAServiceHandler* handler) {
    const QString name = QString::fromStdString(handler->ServiceName);
    if (handler->GetStatus() != ssRunning) return;
    handler->Stop();
    const std::string error = handler->ErrorText();
    const int code = handler->LastError();
    pause500();
    if (handler->GetStatus() == ssRunning)
      Failures << failureText("ERROR_STOP",
                              {name, reasonOf(error, code, platform::scm::error::Timeout)});
  };
  stop(ServiceHandler);
  if (ScheduleFilePresent) stop(ScheduleServiceHandler);
  // Stopped or not, an installer must learn that the hive is damaged.
  if (const std::string hive = platform::hiveProblem(Hive::LocalMachine); !hive.empty())
    Failures << QString::fromStdString(hive);
}
