// The wizard window's pages as they are laid out: the strip pages (welcome, complete), the
// pages under a heading band, their controls at the places of the designed window, the
// buttons below them and what each control is bound to. A window larger than designed widens
// the pages' texts and the server list; a smaller one scrolls the pages, the buttons staying
// in view.
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>
#include <vector>

#include "components/controls/AOptionFocus.h"
#include "settings/Protocols.h"
#include "wizard/AWizard.h"
#include "wizard/Wizard.h"
#include "wizard/WizardImages.h"

namespace {

// The window's geometry.
constexpr int kClientWidth = 498;
constexpr int kClientHeight = 359;
constexpr int kPagesHeight = 313;
constexpr int kStripWidth = 164;
constexpr int kBandHeight = 58;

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

// Keeps a page's controls where they were laid out as the page grows beyond its designed
// size: what reaches the page's right edge widens with it, the pictures at the right move
// with it, and the controls named for it grow downwards or move down.
class TPageAnchors : public QObject {
 public:
  enum TAnchor { aRight = 1, aBottom = 2, aMoveRight = 4, aMoveDown = 8 };

  explicit TPageAnchors(QWidget* page) : QObject(page), page_(page) {
    page->installEventFilter(this);
  }

  // Every control on the page and in its heading band: those that reach the right edge
  // widen, a picture at the right moves; anchors of their own for the named ones.
  void anchorAll(const QList<std::pair<QWidget*, int>>& named) {
    for (QWidget* w : page_->findChildren<QWidget*>()) {
      // The page's own controls and those of its heading band (a plain widget on the page),
      // not the inner parts of a control.
      QWidget* parent = w->parentWidget();
      const bool inBand =
          parent->parentWidget() == page_ && parent->metaObject() == &QWidget::staticMetaObject;
      if (parent != page_ && !inBand) continue;
      int anchors = 0;
      auto it =
          std::find_if(named.begin(), named.end(), [w](const auto& n) { return n.first == w; });
      if (it != named.end()) {
        anchors = it->second;
      } else {
        auto* label = qobject_cast<QLabel*>(w);
        const bool picture = label && !label->pixmap().isNull();
        const int right =
            w->geometry().right() + 1 + (w->parentWidget() == page_ ? 0 : w->parentWidget()->x());
        if (picture && w->parentWidget() != page_)
          anchors = aMoveRight;
        else if (!picture && right >= kClientWidth - 30)
          anchors = aRight;
      }
      if (anchors) items_.push_back({w, w->geometry(), anchors});
    }
  }

  // How much wider than designed the page must be for every text that widens with it to
  // show whole in the texts it holds now (a language's may be longer than the designed
  // ones): a line that does not wrap needs its own width, a wrapping text its lines within
  // its height. At most limit.
  int ExtraWidthNeeded(int limit) const {
    int extra = 0;
    for (const Item& item : items_) {
      if (!(item.anchors & aRight) || item.widget->isHidden()) continue;
      auto* label = qobject_cast<QLabel*>(item.widget);
      const int width = item.designed.width();
      if (label && label->wordWrap()) {
        // Lines grow with the text while the width does not: widen step by step until they
        // fit the designed height.
        int more = extra;
        while (more < limit && label->heightForWidth(width + more) > item.designed.height())
          more += 8;
        extra = std::max(extra, std::min(more, limit));
      } else if (label || qobject_cast<QAbstractButton*>(item.widget)) {
        extra = std::max(extra, std::min(item.widget->sizeHint().width() - width, limit));
      }
    }
    return extra;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == page_ && event->type() == QEvent::Resize) apply();
    return false;
  }

 private:
  void apply() {
    const int dx = std::max(0, page_->width() - kClientWidth);
    const int dy = std::max(0, page_->height() - kPagesHeight);
    for (const Item& item : items_) {
      QRect r = item.designed;
      if (item.anchors & aMoveRight) r.translate(dx, 0);
      if (item.anchors & aMoveDown) r.translate(0, dy);
      if (item.anchors & aRight) r.setWidth(r.width() + dx);
      if (item.anchors & aBottom) r.setHeight(r.height() + dy);
      item.widget->setGeometry(r);
    }
  }

  struct Item {
    QWidget* widget;
    QRect designed;
    int anchors;
  };
  QWidget* page_;
  std::vector<Item> items_;
};

}  // namespace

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
  PageScroll = new QScrollArea(this);
  PageScroll->setObjectName(QStringLiteral("PageScroll"));
  PageScroll->setFrameShape(QFrame::NoFrame);
  PageScroll->setWidgetResizable(true);
  Wizard = new TAWizard;
  Wizard->setObjectName(QStringLiteral("Wizard"));
  // A window manager, or a fractional scale, may round the window a device pixel below the
  // size asked for: that pixel of the pages' margin is no reason to scroll them.
  Wizard->setMinimumSize(kClientWidth - 2, kPagesHeight - 2);
  Wizard->resize(kClientWidth, kPagesHeight);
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
    picture->setScaledContents(true);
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
            QStringLiteral("Click 'Next' to continue or 'Cancel' to exit the wizard."),
            QRect(textLeft, 262, textWidth, 32));

  // 1: network connection
  NetworkTab = addBandPage("NetworkTab", QStringLiteral("Network Connection"),
                           QStringLiteral("Please select the network connection you want to use"),
                           wpNetwork);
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
            QStringLiteral("In this case, the client sends a request to the local multicast or "
                           "broadcast address. One or more servers will answer and the client "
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
            QStringLiteral("Please select a time server from the host list to request the current "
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
                                       "system tray"),
                        wpTray);
  makeLabel(
      TrayTab, "TrayText1",
      QStringLiteral("Kelvane has a built-in tray clock feature. The clock sits in the system "
                     "tray of your desktop's panel. The Tray Clock shows detailed "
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
  TrayMissingLabel = makeLabel(TrayTab, "TrayMissingLabel",
                               QStringLiteral("The tray clock program is not installed on this "
                                              "computer."),
                               QRect(50, 248, 432, 20));
  TrayMissingLabel->hide();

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

  // The pages as they grow with the window: the server list in both directions, what stands
  // below it moving down, the strip picture growing and the last line under it moving down.
  using A = TPageAnchors;
  for (QWidget* page : {WelcomeTab, NetworkTab, SourceTab, HostTab, TrayTab, ServerTab, FinalTab}) {
    QList<std::pair<QWidget*, int>> named;
    if (page == HostTab) {
      named << std::make_pair(static_cast<QWidget*>(HostList), A::aRight | A::aBottom);
      for (QWidget* w : {static_cast<QWidget*>(EnterHostBtn), static_cast<QWidget*>(HostNameEdit),
                         static_cast<QWidget*>(ProtocolCombo)})
        named << std::make_pair(w, A::aRight | A::aMoveDown);
      for (QWidget* w : {HostNameLabel, ProtocolLabel})
        named << std::make_pair(w, int(A::aMoveDown));
    }
    for (QLabel* l : page->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      if (!l->pixmap().isNull()) named << std::make_pair(static_cast<QWidget*>(l), int(A::aBottom));
      if (l->objectName().endsWith(QLatin1String("Text3")))
        named << std::make_pair(static_cast<QWidget*>(l), A::aRight | A::aMoveDown);
    }
    auto* anchors = new TPageAnchors(page);
    anchors->anchorAll(named);
    pageWidthNeeds_.push_back([anchors](int limit) { return anchors->ExtraWidthNeeded(limit); });
  }
  PageScroll->setWidget(Wizard);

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

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(PageScroll, 1);
  outer->addWidget(ButtonBevel);
  outer->addWidget(ButtonPanel);
  fitToScreen();

  // Event bindings.
  TAOptionFocus::Watch(this);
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

void TWizardForm::fitToScreen() {
  // The designed size, widened as far as the texts of the language need, where the screen
  // has room for it; on a small screen, or at a large scale, what the screen offers: the
  // pages scroll and the buttons stay in view. The window can be made smaller down to what
  // still shows the buttons, and larger.
  QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (const QScreen* on = screen()) {
    // The window manager's frame is not known before the first showing: keep room for a
    // title bar and borders.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize(16, 40);
    room = on->availableGeometry().size() - frame;
  }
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
    extra = std::max(extra, needs(std::clamp(room.width() - kClientWidth, 0, kClientWidth)));
  const QSize designed(kClientWidth + extra, kClientHeight);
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
