// The settings dialog's frame: the page bar, the page control and the buttons at the bottom;
// the showing (which page, the dialog's size, filling every page from the settings), running
// the pages' enabling rules, the checks that span pages, the questions on closing and the
// save, help and the texts a language file cannot set. Each page is a class of its own
// (KVSettings...Page).
#include "panel/settingsform/KVPanelSettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>

#include "components/controls/AOptionFocus.h"
#include "components/controls/ContextMenuKeys.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/QtTranslations.h"
#include "components/mail/AMailboxList.h"
#include "panel/common/FocusInView.h"
#include "panel/common/PanelTexts.h"
#include "panel/settingsform/SettingsFormControls.h"
#include "panel/settingsform/detail/ButtonsBarDelegate.h"
#include "platform/core/hostname.h"
#include "platform/core/paths.h"
#include "platform/core/portnumber.h"
#include "platform/core/texttrim.h"
#include "platform/dialup/dialup.h"
#include "settings/NetworkChoice.h"
#include "settings/ServerChoice.h"
#include "settings/gui/DialupProfiles.h"
#include "settings/gui/ScreenFit.h"

using namespace settingsform;

namespace {

// The pages' captions in page order.
constexpr const char* kPageCaptions[] = {"General",   "Tray Clock",      "Time Source",
                                         "Network",   "Synchronization", "Notification",
                                         "Event Log", "E-Mail",          "Server Mode"};

// The pictures of the page bar: a glyph on a rounded tile in each page's colour.
QIcon pageIcon(int page) {
  constexpr QRgb kTiles[] = {0x5b6b7f, 0x2f7fc1, 0x2e9a7b, 0x3d6fd0, 0x2b8c3e,
                             0xd08a1f, 0x7a5bb5, 0xc0503f, 0x4a5a6e};
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kTiles[page % 9]));
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (page) {
    case 0:  // general: three sliders
      for (int i = 0; i < 3; ++i) {
        const int y = 9 + i * 7;
        p.drawLine(8, y, 24, y);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(i == 1 ? 19 : 12, y), 2.5, 2.5);
        p.setBrush(Qt::NoBrush);
      }
      break;
    case 1:  // tray clock: a clock face
      p.drawEllipse(QPointF(16, 16), 10, 10);
      p.drawLine(16, 16, 16, 10);
      p.drawLine(16, 16, 21, 18);
      break;
    case 2:  // time source: a globe
      p.drawEllipse(QPointF(16, 16), 10, 10);
      p.drawEllipse(QPointF(16, 16), 4.5, 10);
      p.drawLine(6, 16, 26, 16);
      break;
    case 3:  // network: three linked nodes
      p.drawLine(10, 22, 16, 10);
      p.drawLine(16, 10, 22, 22);
      p.drawLine(10, 22, 22, 22);
      p.setBrush(Qt::white);
      for (QPointF c : {QPointF(16, 10), QPointF(10, 22), QPointF(22, 22)}) p.drawEllipse(c, 3, 3);
      break;
    case 4:  // synchronization: two arrows in a circle
      p.drawArc(QRectF(7, 7, 18, 18), 30 * 16, 150 * 16);
      p.drawArc(QRectF(7, 7, 18, 18), 210 * 16, 150 * 16);
      p.drawLine(24, 12, 24, 7);
      p.drawLine(24, 12, 19, 12);
      p.drawLine(8, 20, 8, 25);
      p.drawLine(8, 20, 13, 20);
      break;
    case 5:  // notification: a bell
      p.drawArc(QRectF(9, 7, 14, 16), 0, 180 * 16);
      p.drawLine(9, 15, 9, 21);
      p.drawLine(23, 15, 23, 21);
      p.drawLine(7, 21, 25, 21);
      p.drawPoint(16, 25);
      break;
    case 6:  // event log: a sheet with lines
      p.drawRect(QRectF(9, 6, 14, 20));
      for (int y = 11; y <= 21; y += 5) p.drawLine(12, y, 20, y);
      break;
    case 7:  // e-mail: an envelope
      p.drawRect(QRectF(6, 9, 20, 14));
      p.drawLine(6, 9, 16, 17);
      p.drawLine(26, 9, 16, 17);
      break;
    default:  // server mode: a rack of two units
      p.drawRect(QRectF(8, 7, 16, 8));
      p.drawRect(QRectF(8, 17, 16, 8));
      p.drawPoint(12, 11);
      p.drawPoint(12, 21);
      break;
  }
  p.end();
  return QIcon(pixmap);
}

bool validMailboxes(const QString& text) {
  std::vector<TAMailbox> list;
  return ParseMailboxList(text.toStdString(), list);
}

// A list of recipients that names none: nothing but blanks and the commas between them.
bool noMailbox(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c == u','; });
}

// The service's own rule for the originator: one mailbox.
bool validOriginator(const QString& text) {
  TAMailbox box;
  return ParseOriginator(text.toStdString(), box);
}

}  // namespace

TKVPanelSettingsForm::TKVPanelSettingsForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("KVPanelSettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  setModal(true);
  createControls();
  TAOptionFocus::Watch(this);
  KeepFocusInView(this);
  TContextMenuKeys::Install();
  connectHandlers();
  FormCreate();
}

TKVPanelSettingsForm::~TKVPanelSettingsForm() = default;

QString TKVPanelSettingsForm::Text(const char* key) const {
  return StringTable ? StringTable->Values(QLatin1String(key)) : QString();
}

int TKVPanelSettingsForm::ActivePageIndex() const {
  return PageControl->currentIndex();
}

void TKVPanelSettingsForm::addPage(QWidget* page, const QString& caption, const QIcon& icon) {
  PageControl->addTab(page, caption);
  auto* item = new QStandardItem(icon, caption);
  item->setEditable(false);
  item->setTextAlignment(Qt::AlignCenter);
  ButtonsBarItems->appendRow(item);
}

void TKVPanelSettingsForm::createControls() {
  resize(kClientWidth, kClientHeight);

  ButtonsBar = named(new QListView(this), "ButtonsBar");
  ButtonsBarItems = new QStandardItemModel(ButtonsBar);
  ButtonsBar->setModel(ButtonsBarItems);
  ButtonsBar->setViewMode(QListView::IconMode);
  ButtonsBar->setFlow(QListView::TopToBottom);
  ButtonsBar->setWrapping(false);
  ButtonsBar->setMovement(QListView::Static);
  ButtonsBar->setResizeMode(QListView::Adjust);
  ButtonsBar->setIconSize(QSize(32, 32));
  ButtonsBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ButtonsBar->setSpacing(0);
  ButtonsBar->setTextElideMode(Qt::ElideRight);
  // Items are 50 pixels high, or as high as the picture and a line of text need, with a few
  // pixels between them: at 150 % on a screen of 533 logical pixels all nine still show
  // where the dialog keeps its frame inside the screen.
  ButtonsBar->setGridSize(
      QSize(kButtonsBarWidth - ButtonsBar->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 6,
            std::max(kButtonsBarItemHeight, 32 + ButtonsBar->fontMetrics().height() + 6)));
  ButtonsBar->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ButtonsBar->setSelectionMode(QAbstractItemView::SingleSelection);
  ButtonsBar->setFixedWidth(kButtonsBarWidth);
  ButtonsBar->setItemDelegate(new TButtonsBarDelegate(ButtonsBar));
  // The arrows choose the page; Tab goes on into the page.
  ButtonsBar->setTabKeyNavigation(false);

  PageControl = named(new QTabWidget(this), "PageControl");
  // The pages' controls are made before the buttons below them: Tab goes from the page bar
  // through the page to the buttons.
  GeneralTab = new TKVSettingsGeneralPage(this);
  TrayTab = new TKVSettingsTrayClockPage(this);
  SourceTab = new TKVSettingsTimeSourcePage(this);
  NetworkTab = new TKVSettingsNetworkPage(this);
  SyncTab = new TKVSettingsSyncPage(this);
  NotificationTab = new TKVSettingsNotificationPage(this);
  LogTab = new TKVSettingsEventLogPage(this);
  EmailTab = new TKVSettingsEmailPage(this);
  ServerTab = new TKVSettingsServerPage(this);
  const std::array<QWidget*, 9> pages{GeneralTab,      TrayTab, SourceTab, NetworkTab, SyncTab,
                                      NotificationTab, LogTab,  EmailTab,  ServerTab};
  for (int i = 0; i < 9; ++i)
    addPage(pages[size_t(i)], QString::fromLatin1(kPageCaptions[i]), pageIcon(i));

  BottomBevel = named(new QFrame(this), "BottomBevel");
  BottomBevel->setFrameShape(QFrame::HLine);
  BottomBevel->setFrameShadow(QFrame::Sunken);
  BottomBevel->setFixedHeight(2);
  BottomPanel = named(new QWidget(this), "BottomPanel");
  BottomPanel->setFixedHeight(kBottomPanelHeight);
  HelpBtn = makeButton(BottomPanel, "HelpBtn", "Help");
  OkBtn = makeButton(BottomPanel, "OkBtn", "OK");
  CancelBtn = makeButton(BottomPanel, "CancelBtn", "Cancel");
  ApplyBtn = makeButton(BottomPanel, "ApplyBtn", "Apply");
  ApplyBtn->setEnabled(false);
  // Enter anywhere in the dialog is OK (a focused button still answers its own Enter).
  OkBtn->setDefault(true);
  for (QPushButton* b : {HelpBtn, OkBtn, CancelBtn, ApplyBtn}) b->setFixedSize(85, 25);
  auto* bottom = new QHBoxLayout(BottomPanel);
  bottom->setContentsMargins(8, 8, 8, 8);
  bottom->addWidget(HelpBtn);
  bottom->addStretch(1);
  bottom->addWidget(OkBtn);
  bottom->addWidget(CancelBtn);
  bottom->addWidget(ApplyBtn);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  top->addWidget(ButtonsBar);
  PageScroll = named(new QScrollArea(this), "PageScroll");
  PageScroll->setFrameShape(QFrame::NoFrame);
  PageScroll->setWidgetResizable(true);
  PageScroll->setWidget(PageControl);
  top->addWidget(PageScroll, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addLayout(top, 1);
  outer->addWidget(BottomBevel);
  outer->addWidget(BottomPanel);

  Language = named(new TASimpleLanguage(this), "Language");
}

void TKVPanelSettingsForm::connectHandlers() {
  // The next and the previous page from anywhere in the dialog, round the ends.
  const struct {
    QKeySequence keys;
    int step;
  } pageKeys[] = {{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                  {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                  {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
                  {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1}};
  for (const auto& k : pageKeys) {
    auto* shortcut = new QShortcut(k.keys, this);
    const int step = k.step;
    connect(shortcut, &QShortcut::activated, this, [this, step] {
      const int n = PageControl->count();
      showPage((PageControl->currentIndex() + step + n) % n);
    });
  }
  connect(ButtonsBar->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) ButtonsBarClick(current.row());
          });
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });

  // Every control outside the Tray Clock page reports its changes to EditChanged; those of
  // that page go through the preview first.
  auto ours = [this](QWidget* w) {
    return w->window() == this && !w->objectName().isEmpty() &&
           !w->objectName().startsWith(QLatin1String("qt_")) && !TrayTab->isAncestorOf(w);
  };
  for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
    if (!ours(b) || qobject_cast<QPushButton*>(b)) continue;
    connect(b, &QAbstractButton::toggled, this, [this, b] { EditChanged(b); });
  }
  for (QSpinBox* s : findChildren<QSpinBox*>()) {
    if (!ours(s)) continue;
    connect(s, &QSpinBox::valueChanged, this, [this, s] { EditChanged(s); });
  }
  for (QComboBox* c : findChildren<QComboBox*>()) {
    if (!ours(c)) continue;
    connect(c, &QComboBox::currentIndexChanged, this, [this, c] { EditChanged(c); });
  }
  for (QLineEdit* e : findChildren<QLineEdit*>()) {
    if (!ours(e)) continue;
    connect(e, &QLineEdit::textChanged, this, [this, e] { EditChanged(e); });
  }

  // What the pages change by code rather than through a control's own signal.
  connect(SourceTab, &TKVSettingsTimeSourcePage::Changed, this,
          [this](QObject* sender) { EditChanged(sender); });
  connect(TrayTab, &TKVSettingsTrayClockPage::Changed, this,
          [this](QObject* sender) { EditChanged(sender); });
  connect(TrayTab, &TKVSettingsTrayClockPage::LookChanged, this,
          [this] { TrayClockChanged = true; });

  // The buttons that reach the main window.
  connect(SourceTab->AddHostBtn, &QPushButton::clicked, this, [this] { AddHostBtnClick(); });
  connect(NotificationTab->SuccessPlayBtn, &QPushButton::clicked, this,
          [this] { SuccessPlayBtnClick(); });
  connect(NotificationTab->ErrorPlayBtn, &QPushButton::clicked, this,
          [this] { ErrorPlayBtnClick(); });

  Language->OnLanguageChanged = [this](QObject* sender) { LanguageLanguageChanged(sender); };
}

void TKVPanelSettingsForm::FormCreate() {
  // Pages are chosen from the page bar only.
  PageControl->tabBar()->hide();
  // The hidden tab bar would take the focus that Tab hands on from the page bar, and keep it.
  PageControl->tabBar()->setFocusPolicy(Qt::NoFocus);
  PageControl->setFocusPolicy(Qt::NoFocus);
  PageControl->setDocumentMode(true);
  TrayTab->PreviewTimer->start();
}

void TKVPanelSettingsForm::ButtonsBarClick(int itemIndex) {
  if (itemIndex >= 0 && itemIndex < PageControl->count()) PageControl->setCurrentIndex(itemIndex);
}

void TKVPanelSettingsForm::showPage(int index) {
  PageControl->setCurrentIndex(index);
  ButtonsBar->setCurrentIndex(ButtonsBarItems->index(index, 0));
}

void TKVPanelSettingsForm::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

void TKVPanelSettingsForm::fitButtonsToTexts() {
  auto need = [](const QPushButton* b) {
    QString caption = b->text();
    caption.remove(u'&');
    return b->fontMetrics().horizontalAdvance(caption) +
           2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin) + 8;
  };
  // The four at the bottom share one width, at least the designed one.
  int bottom = 85;
  for (QPushButton* b : {HelpBtn, OkBtn, CancelBtn, ApplyBtn}) bottom = std::max(bottom, need(b));
  for (QPushButton* b : {HelpBtn, OkBtn, CancelBtn, ApplyBtn}) b->setFixedWidth(bottom);
  for (QPushButton* b : findChildren<QPushButton*>())
    if (b->parentWidget() != BottomPanel) b->setMinimumWidth(need(b));
}

void TKVPanelSettingsForm::fitToGeneralPage() {
  // The dialog keeps 10 pixels of room right of the startup group and 5 below the schedule
  // group, whatever the fonts and the skin make of the design; no page is squeezed for it.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (layout()) layout()->activate();
  if (GeneralTab->layout()) GeneralTab->layout()->activate();
  const QWidget* startup = GeneralTab->StartupGroup;
  const QWidget* schedule = GeneralTab->ScheduleGroup;
  // Every page item of the page bar in view, without scrolling, where the dialog has its
  // designed size; a smaller dialog scrolls the bar, which never reaches over the buttons.
  const int rows = ButtonsBarItems->rowCount();
  const int frameAndSpacing = 2 * ButtonsBar->frameWidth() + 2 * ButtonsBar->spacing() + 2;
  const int barNeeds = rows * ButtonsBar->gridSize().height() + frameAndSpacing;
  ButtonsBar->setMinimumHeight(ButtonsBar->gridSize().height() + frameAndSpacing);
  if (layout()) layout()->activate();
  const int dw = GeneralTab->width() - startup->width() - 10;
  const int dh = GeneralTab->height() - (schedule->y() + schedule->height()) - 5;
  const QSize designed = QSize(width() - dw, height() - dh)
                             .expandedTo(minimumSizeHint())
                             .expandedTo(PageControl->minimumSizeHint() +
                                         QSize(ButtonsBar->width(), 2 + BottomPanel->height()))
                             .expandedTo(QSize(0, barNeeds + 2 + BottomPanel->height()));

  // On a small screen, or at a large scale, the dialog takes what the screen offers: the
  // pages scroll, the page bar scrolls, and OK and Cancel stay in view. It can be made
  // smaller down to what still shows them.
  const QSize room = RoomOnScreen(this);
  const int bottom = BottomBevel->height() + BottomPanel->height();
  setMaximumSize(designed);
  setMinimumSize(QSize(ButtonsBar->width() + 200, bottom + 120)
                     .expandedTo(QSize(0, bottom + ButtonsBar->minimumHeight()))
                     .boundedTo(room));
  resize(designed.boundedTo(room));
  // Placed for its size before it was fitted: its frame may reach off the screen.
  KeepOnScreen(this);
}

void TKVPanelSettingsForm::FormShow() {
  Updating = true;
  showPage(OpenTrayConfig ? 1 : 0);
  fitToGeneralPage();

  ServerTab->SetAddresses(QStringLiteral("- ") + Text("ALL_ADDRESSES") + QStringLiteral(" -"),
                          OnLocalAddresses ? OnLocalAddresses() : QStringList());
  const int phoneBookError = LoadDialupProfiles(NetworkTab->ProfileCombo);

  if (Settings) {
    for (size_t i = 0; i < ViewFlags.size(); ++i)
      SavedViewFlags[i] = Settings->Flags.test(ViewFlags[i]);
    fillFromSettings();
    // What an OK would store with nothing touched: where the controls cannot hold a stored
    // value as it is, the value stays as loaded while they give this.
    Loaded = *Settings;
    AsShown = *Settings;
    storeToSettings(AsShown);
  }
  showNetworkNotice(phoneBookError);

  Updating = false;
  TrayTab->TrayClockChange();
  TrayClockChanged = false;
  ApplyBtn->setEnabled(false);
  markStored();
  // Enter anywhere in the dialog is OK (a focused button still answers its own Enter).
  OkBtn->setDefault(true);
  ButtonsBar->setFocus();
}

void TKVPanelSettingsForm::fillFromSettings() {
  const TAKelvaneSettings& s = *Settings;
  ServerTab->NotLocalText = Text("ADDRESS_NOT_LOCAL");
  ServerTab->NoAddressText = Text("ADDRESS_NONE");
  GeneralTab->Load(s);
  SyncTab->Load(s);
  SourceTab->Load(s);
  NetworkTab->Load(s);
  NotificationTab->Load(s);
  LogTab->Load(s);
  EmailTab->Load(s);
  ServerTab->Load(s);
  TrayTab->Load(s);
  showStoredNotices(s);
}

void TKVPanelSettingsForm::showStoredNotices(const TAKelvaneSettings& s) {
  // What the pages show as stored that the service would refuse or pass over, said as the
  // dialog opens; each stays stored while its control is left as it is.
  const auto joined = [](QStringList texts) {
    texts.removeAll(QString());
    return texts.join(u' ');
  };
  ServerTab->ShowNotice(
      joined({ServerTab->StoredAddressProblem.isEmpty()
                  ? QString()
                  : FormatText(Text("SERVER_ADDRESS_REFUSED"), {ServerTab->StoredAddressProblem}),
              BroadcastWithoutSntp(s) ? Text("BROADCAST_WITHOUT_SNTP") : QString()}));
  SourceTab->ShowNotice(TimeSourceFlagsBoth(s.Flags) ? Text("SOURCE_BOTH_STORED") : QString());
  TrayTab->ShowNotice(
      TrayTab->UnknownLayout != 0
          ? FormatText(Text("LAYOUT_NOT_LISTED"), {QString::number(TrayTab->UnknownLayout)})
          : QString());
  const auto soundNotice = [this](const QCheckBox* box, const QLineEdit* edit) {
    const char* fault = box->isChecked() && !platform::TrimBlanks(edit->text()).isEmpty()
                            ? SoundFileFault(edit->text())
                            : nullptr;
    return fault ? FormatText(Text(fault), {edit->text()}) + u' ' + Text("STORED_KEPT") : QString();
  };
  NotificationTab->ShowNotice(
      joined({soundNotice(NotificationTab->SuccessSoundBtn, NotificationTab->SuccessSoundEdit),
              soundNotice(NotificationTab->ErrorSoundBtn, NotificationTab->ErrorSoundEdit)}));
  EmailTab->ShowNotice(
      EmailTab->StoredServerProblem.isEmpty()
          ? QString()
          : FormatText(Text("SMTP_SERVER_REFUSED"), {EmailTab->StoredServerProblem}));
}

void TKVPanelSettingsForm::showNetworkNotice(int phoneBookError) {
  QString notice;
  if (phoneBookError != 0)
    notice = FormatText(Text("PHONEBOOK_UNREADABLE"),
                        {QString::fromStdString(platform::dialup::phoneBookDir()),
                         QString::fromStdString(platform::systemErrorText(phoneBookError))});
  if (!NetworkTab->MissingProfile.isEmpty()) {
    const QString missing =
        FormatText(Text(phoneBookError != 0 ? "DIALUP_PROFILE_KEPT" : "DIALUP_PROFILE_MISSING"),
                   {NetworkTab->MissingProfile});
    notice = notice.isEmpty() ? missing : notice + u' ' + missing;
  }
  NetworkTab->ShowNotice(notice);
}

void TKVPanelSettingsForm::EditChanged(QObject*) {
  if (Updating) return;
  Updating = true;
  SyncTab->UpdateEnabled();
  GeneralTab->UpdateEnabled();
  SourceTab->UpdateEnabled();
  NetworkTab->UpdateEnabled(SourceTab->Source());
  NotificationTab->UpdateEnabled();
  LogTab->UpdateEnabled(ServerTab->ServerBtn->isChecked());
  EmailTab->UpdateEnabled();
  ServerTab->UpdateEnabled();
  TrayTab->UpdateEnabled();
  ApplyBtn->setEnabled(TimeSourceComplete(SourceTab->Source(), SourceTab->Lines()));
  Updating = false;
}

void TKVPanelSettingsForm::AddHostBtnClick() {
  if (!OnSelectHosts) return;
  QList<TKVChosenHost> chosen;
  if (!OnSelectHosts(Language->FileName(), chosen)) return;
  SourceTab->AddHosts(chosen);
}

void TKVPanelSettingsForm::SuccessPlayBtnClick() {
  playSound(NotificationTab->SuccessSoundEdit, NotificationTab->SuccessPlayBtn);
}

void TKVPanelSettingsForm::ErrorPlayBtnClick() {
  playSound(NotificationTab->ErrorSoundEdit, NotificationTab->ErrorPlayBtn);
}

void TKVPanelSettingsForm::playSound(QLineEdit* edit, const QAbstractButton* button) {
  if (!OnPlaySound) return;
  // What keeps the sound from playing is said as OK says it, with the focus on the name; the
  // box names the act it reports on, not a save that never happened.
  if (const char* fault = OnPlaySound(edit->text()))
    showCheckFailure({fault, edit, edit->text()}, CommandTitle(button->text()));
}

void TKVPanelSettingsForm::FormHelp() {
  if (OnHelp) OnHelp(this);
}

void TKVPanelSettingsForm::HelpBtnClick() {
  if (OnHelp) OnHelp(HelpBtn);
}

void TKVPanelSettingsForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    FormHelp();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TKVPanelSettingsForm::LanguageLanguageChanged(QObject*) {
  // The combos are refilled without reporting a change; FormShow selects again.
  auto refill = [](QComboBox* combo, const QStringList& items) {
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(items);
  };
  const QStringList large = SplitDelimitedText(Text("TIME_UNITS_LARGE"), u';');
  const QStringList small = SplitDelimitedText(Text("TIME_UNITS_SMALL"), u';');
  for (QComboBox* c : {GeneralTab->ScheduleDelayCombo, GeneralTab->ScheduleIntervalCombo,
                       NotificationTab->WarningCombo, NotificationTab->DiffCombo})
    refill(c, large);
  for (QComboBox* c :
       {SyncTab->SyncMinDiffCombo, SyncTab->SyncMaxDiffCombo, SyncTab->SyncSuccessiveDiffCombo})
    refill(c, small);
  NotificationTab->SoundFiles = Text("SOUND_FILES");
  EmailTab->TextFiles = Text("TEXT_FILES");
  refill(TrayTab->TrayClockLayoutCombo,
         {Text("TRAY_LAYOUT1"), Text("TRAY_LAYOUT2"), Text("TRAY_LAYOUT3")});
  // The tray clock's previews name days and months in the language; they are drawn anew on
  // the preview's next tick, the list at once.
  TrayTab->NameLocale = LocaleOfLocaleId(QFileInfo(Language->FileName()).completeBaseName());
  TrayTab->TraySkinList->viewport()->update();
  SourceTab->HostList->headerItem()->setText(0, Text("SOURCELIST_COL1"));
  SourceTab->HostList->headerItem()->setText(1, Text("SOURCELIST_COL2"));
  for (int i = 0; i < PageControl->count() && i < ButtonsBarItems->rowCount(); ++i)
    ButtonsBarItems->item(i)->setText(PageControl->tabText(i));
  fitButtonsToTexts();
}

// ---- checks and save
TKVPanelSettingsForm::CheckFailure TKVPanelSettingsForm::CheckControls() const {
  const TKVSettingsGeneralPage& general = *GeneralTab;
  const TKVSettingsNetworkPage& net = *NetworkTab;
  const TKVSettingsNotificationPage& notify = *NotificationTab;
  const TKVSettingsEmailPage& mail = *EmailTab;
  const TKVSettingsServerPage& server = *ServerTab;
  const bool proxy = net.ProxyChosen();
  const bool successMail = notify.SuccessEmailBtn->isChecked();
  const bool errorMail = notify.ErrorEmailBtn->isChecked();
  // A port is refused unless it is one, whether or not mail is on: no other port is stored in
  // its place.
  const bool badSmtpPort = !platform::ParsePortNumber(mail.SmtpPortEdit->text().toStdString());
  // A server typed is one the lookup finds as meant; the stored one, left as it was, is kept
  // (and was said when the dialog opened).
  const QString smtpServer = mail.SmtpServer();
  const bool badSmtpServer = !mail.SmtpServerAsStored() && !smtpServer.isEmpty() &&
                             !platform::IsHostNameOrAddress(smtpServer.toStdString());
  // A ticked choice whose part is missing would be stored off without a word: it is refused,
  // like a wrong value, with the focus on what is missing.
  const bool noProtocol = server.ServerBtn->isChecked() && !server.ServerSntpBtn->isChecked() &&
                          !server.ServerTimeBtn->isChecked() &&
                          !server.ServerDaytimeBtn->isChecked();
  // A ticked sound the user typed or picked is a file the player can play, in the words Play
  // uses; the stored one, left as it was, is kept (and was said when the dialog opened).
  const auto soundFault = [&notify](const QCheckBox* box, const QLineEdit* edit) -> const char* {
    return box->isChecked() && !notify.SoundAsStored(edit) &&
                   !platform::TrimBlanks(edit->text()).isEmpty()
               ? SoundFileFault(edit->text())
               : nullptr;
  };
  const char* successSound = soundFault(notify.SuccessSoundBtn, notify.SuccessSoundEdit);
  const char* errorSound = soundFault(notify.ErrorSoundBtn, notify.ErrorSoundEdit);
  // In the order they are reported: the first that fails is the one the user reads.
  const struct {
    bool fails;
    const char* key;
    QWidget* control;
    QString argument = {};  // the text's "%s", where it has one
  } checks[] = {
      // A daily time that is no time of day would be stored as another one without a word.
      {general.SchedulePeriodicBtn->isChecked() && general.ScheduleDailyBtn->isChecked() &&
           !TKVSettingsGeneralPage::ValidScheduleTime(general.ScheduleDailyEdit->text()),
       "SAVE_SCHEDULETIME", general.ScheduleDailyEdit},
      // Unicast asks the servers of the list: a list that names none leaves nothing to ask.
      {!TimeSourceComplete(SourceTab->Source(), SourceTab->Lines()), "SAVE_NOSERVER",
       SourceTab->AddHostBtn},
      {net.DialupChosen() && net.PasswordEdit->text() != net.ConfirmEdit->text(),
       "SAVE_PASSDIFFERENT", net.PasswordEdit},
      {proxy && net.ProxyPassEdit->text() != net.ProxyConfirmEdit->text(),
       "SAVE_PROXYPASSDIFFERENT", net.ProxyPassEdit},
      // A proxy the user turned on needs an address and a port it can have: saving it without
      // an address would switch the proxy off without a word.
      {proxy && !platform::IsHostNameOrAddress(net.ProxyAddress().toStdString()),
       "SAVE_PROXYADDRESS", net.ProxyAddressEdit},
      {proxy && !platform::ParsePortNumber(net.ProxyPortEdit->text().toStdString()),
       "SAVE_PROXYPORT", net.ProxyPortEdit},
      {mail.SmtpLoginBtn->isChecked() &&
           mail.SmtpPasswordEdit->text() != mail.SmtpConfirmEdit->text(),
       "SAVE_SMTPPASSDIFFERENT", mail.SmtpPasswordEdit},
      // The server is stored without the blanks round it; blanks alone are no server.
      {(successMail || errorMail) && smtpServer.isEmpty(), "SAVE_SMTPREQUIRED",
       mail.SmtpServerEdit},
      {badSmtpServer, "SAVE_SMTPSERVER", mail.SmtpServerEdit},
      {badSmtpPort, "SAVE_SMTPPORT", mail.SmtpPortEdit},
      // The addresses as the service will read them when it mails.
      {successMail && noMailbox(notify.SuccessEmailEdit->text()), "SAVE_MAILREQUIRED",
       notify.SuccessEmailEdit},
      {errorMail && noMailbox(notify.ErrorEmailEdit->text()), "SAVE_MAILREQUIRED",
       notify.ErrorEmailEdit},
      {successMail && !validMailboxes(notify.SuccessEmailEdit->text()), "SAVE_MAILADDRESS",
       notify.SuccessEmailEdit},
      {errorMail && !validMailboxes(notify.ErrorEmailEdit->text()), "SAVE_MAILADDRESS",
       notify.ErrorEmailEdit},
      {(successMail || errorMail) && !validOriginator(mail.SmtpFromEdit->text()),
       "SAVE_MAILADDRESS", mail.SmtpFromEdit},
      {notify.SuccessSoundBtn->isChecked() &&
           platform::TrimBlanks(notify.SuccessSoundEdit->text()).isEmpty(),
       "SAVE_SOUNDREQUIRED", notify.SuccessSoundEdit},
      {notify.ErrorSoundBtn->isChecked() &&
           platform::TrimBlanks(notify.ErrorSoundEdit->text()).isEmpty(),
       "SAVE_SOUNDREQUIRED", notify.ErrorSoundEdit},
      {successSound != nullptr, successSound, notify.SuccessSoundEdit,
       notify.SuccessSoundEdit->text()},
      {errorSound != nullptr, errorSound, notify.ErrorSoundEdit, notify.ErrorSoundEdit->text()},
      {noProtocol, "SAVE_SERVERPROTOCOL", server.ServerSntpBtn},
  };
  for (const auto& c : checks)
    if (c.fails) return {c.key, c.control, c.argument};
  return {};
}

void TKVPanelSettingsForm::showCheckFailure(const CheckFailure& failure, const QString& title) {
  const QString text = failure.Argument.isEmpty()
                           ? Text(failure.Key)
                           : FormatText(Text(failure.Key), {failure.Argument});
  QMessageBox box(QMessageBox::Warning, title.isEmpty() ? Text("SAVE_CAPTION") : title, text,
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  // The user goes on where the value is wrong or missing, with the focus marked as the
  // keyboard marks it (and a wrong text selected, to be typed over). The dialog gets its
  // activation back from the message only later: the mark is asked for here, not by the
  // focus reason, which then no longer applies.
  for (int i = 0; i < PageControl->count(); ++i)
    if (PageControl->widget(i)->isAncestorOf(failure.Control)) showPage(i);
  setAttribute(Qt::WA_KeyboardFocusChange);
  failure.Control->setFocus(Qt::ShortcutFocusReason);
  // In a dialog made small the page scrolls: the control is brought into view here, as the
  // dialog may be given its activation, and so the focus, only after this; the page just
  // shown places its controls first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  ScrollIntoView(PageScroll, failure.Control);
}

void TKVPanelSettingsForm::done(int result) {
  bool canClose = true;
  FormCloseQuery(result, canClose);
  if (canClose) QDialog::done(result);
}

void TKVPanelSettingsForm::FormCloseQuery(int modalResult, bool& canClose) {
  canClose = true;
  if (modalResult != QDialog::Accepted && modalResult != QDialog::Rejected) return;
  if (modalResult == QDialog::Rejected) {
    // Asked only where an OK would store something else than what is stored.
    if (!ApplyBtn->isEnabled() || !ControlsChanged()) return;
    QMessageBox box(QMessageBox::Question, Text("SAVE_CAPTION"), Text("SAVE_CHANGES"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::No) return;
    if (answer != QMessageBox::Yes) {
      canClose = false;
      return;
    }
  }
  if (const CheckFailure failure = CheckControls()) {
    showCheckFailure(failure);
    canClose = false;
    return;
  }
  // A save that did not happen keeps the dialog open, so nothing looks stored that is not.
  if (!ApplyBtnClick()) canClose = false;
}

bool TKVPanelSettingsForm::ApplyBtnClick() {
  if (const CheckFailure failure = CheckControls()) {
    showCheckFailure(failure);
    return false;
  }
  if (!Settings) return false;
  storeKeepingUntouched();

  bool saved = false;
  try {
    saved = OnApplySettings && OnApplySettings(this);
  } catch (const std::exception& e) {
    QMessageBox box(QMessageBox::Critical, Text("SAVE_CAPTION"), QString::fromUtf8(e.what()),
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    saved = false;
  }
  // Unsaved changes keep Apply enabled: it is the dialog's only record that something is
  // still to be stored.
  if (!saved) return false;
  if (TrayClockChanged && OnUpdateTrayClock) OnUpdateTrayClock(this);
  ApplyBtn->setEnabled(false);
  TrayClockChanged = false;
  markStored();
  return true;
}

void TKVPanelSettingsForm::storeKeepingUntouched() {
  TAKelvaneSettings s = *Settings;
  storeToSettings(s);
  s.KeepUntouched(Loaded, AsShown);
  *Settings = s;
}

TAKelvaneSettings TKVPanelSettingsForm::controlsForm() const {
  TAKelvaneSettings s = shownFrom_;
  storeToSettings(s);
  return s;
}

void TKVPanelSettingsForm::markStored() {
  if (Settings) shownFrom_ = *Settings;
  storedForm_ = controlsForm();
}

bool TKVPanelSettingsForm::ControlsChanged() const {
  return !(controlsForm() == storedForm_);
}

void TKVPanelSettingsForm::storeToSettings(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  // The connection and proxy flags are the network choice's to decide (settings/
  // NetworkChoice.h): they stay as stored where it leaves them.
  f &= NetworkChoiceFlags();
  for (size_t i = 0; i < ViewFlags.size(); ++i)
    if (SavedViewFlags[i]) f.set(ViewFlags[i]);
  GeneralTab->Store(s);
  SyncTab->Store(s);
  SourceTab->Store(s);
  NetworkTab->Store(s, SourceTab->Source());
  NotificationTab->Store(s);
  LogTab->Store(s);
  EmailTab->Store(s);
  ServerTab->Store(s);
  TrayTab->Store(s);
}
