// The main window's views and menus: which panels and bars show and where they go, the
// Language and Skin menus, the status-bar hints, help, the keyboard shortcuts and the Extras
// programs; and the wiring of every command to its handler.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProgressBar>
#include <QShortcut>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/QtTranslations.h"
#include "panel/KelvanePanel.h"
#include "panel/SkinPack.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// The window as designed: its client width, the heights of the bars and display panels.
constexpr int kClientWidth = 475;
constexpr int kToolBarHeight = 25;
constexpr int kToolBarInset = 2;  // the tool bar's frame, left of its first button
constexpr int kLocalPanelHeight = 97;
constexpr int kServerPanelHeight = 88;
constexpr int kDiffPanelHeight = 112;
constexpr int kStatusHeight = 21;
constexpr int kStatusPanel1Width = 240;

const char* const kDefaultLanguage = "00000409";

// The least contrast against their background that unlit labels and tool icons keep (3:1
// is the floor for text this size; a little above it, for the shades a gradient adds).
constexpr double kReadableContrast = 3.3;

// Relative luminance and contrast ratio of two colours, as the accessibility guidelines
// define them.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mixed(const QColor& from, const QColor& to, double share) {
  auto mix = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                mix(from.blue(), to.blue()));
}

// The colours the skin draws as a widget's background under a rectangle of it. The style
// draws into a picture of its own: the widget itself is not painted.
std::vector<QColor> groundUnder(QWidget* widget, const QRect& rect) {
  std::vector<QColor> colours;
  if (rect.isEmpty()) return colours;
  widget->ensurePolished();
  QImage image(widget->size(), QImage::Format_RGB32);
  image.fill(widget->palette().color(QPalette::Window));
  {
    QPainter p(&image);
    QStyleOption option;
    option.initFrom(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &p, widget);
  }
  image = image.copy(rect);
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.emplace_back(image.pixel(x, y));
  return colours;
}

QColor average(const std::vector<QColor>& colours) {
  if (colours.empty()) return QColor();
  double r = 0, g = 0, b = 0;
  for (const QColor& c : colours) {
    r += c.red();
    g += c.green();
    b += c.blue();
  }
  const double n = double(colours.size());
  return QColor(int(r / n), int(g / n), int(b / n));
}

double leastContrast(const QColor& colour, const std::vector<QColor>& grounds) {
  double least = 21.0;
  for (const QColor& g : grounds) least = std::min(least, contrastRatio(colour, g));
  return least;
}

// A colour between text and ground, as near the ground as a readable contrast to every
// ground colour allows: it stands back from the text and can still be read.
QColor fadedTowards(const QColor& text, const std::vector<QColor>& grounds) {
  const QColor ground = average(grounds);
  QColor best = text;
  for (int step = 1; step < 20; ++step) {
    const QColor candidate = mixed(text, ground, step / 20.0);
    if (leastContrast(candidate, grounds) < kReadableContrast) break;
    best = candidate;
  }
  return best;
}

// How an icon stands out from a ground: the middle of the contrasts its drawn pixels have.
double iconContrast(const QIcon& icon, const QSize& size, const QColor& ground) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(ground);
  {
    QPainter p(&image);
    icon.paint(&p, image.rect());
  }
  std::vector<double> ratios;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (QColor(image.pixel(x, y)) != ground)
        ratios.push_back(contrastRatio(QColor(image.pixel(x, y)), ground));
  if (ratios.empty()) return 21.0;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios[ratios.size() / 2];
}

// The settings' own picture in one colour, for grounds the style's picture (a page whose
// inside is as light as most tool bars) cannot stand out from: three sliders.
QIcon slidersIcon(const QSize& size, const QColor& colour) {
  QIcon out;
  for (int scale : {1, 2}) {
    QPixmap pixmap(size * scale);
    pixmap.fill(Qt::transparent);
    {
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(scale * size.width() / 16.0, scale * size.height() / 16.0);
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      const struct {
        double y, knob;
      } sliders[] = {{3.5, 10}, {8, 4}, {12.5, 8}};
      for (const auto& s : sliders) {
        p.drawRect(QRectF(1, s.y - 0.75, 14, 1.5));
        p.drawRoundedRect(QRectF(s.knob - 2, s.y - 2.5, 4, 5), 1, 1);
      }
    }
    pixmap.setDevicePixelRatio(scale);
    out.addPixmap(pixmap);
  }
  return out;
}

// The icon's shape in one colour.
QIcon tinted(const QIcon& icon, const QSize& size, const QColor& colour) {
  QIcon out;
  for (int scale : {1, 2}) {
    QImage image = icon.pixmap(size * scale).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        line[x] = qRgba(colour.red(), colour.green(), colour.blue(), qAlpha(line[x]));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    out.addPixmap(pixmap);
  }
  return out;
}

// The help keywords of the settings dialog's nine pages, in page order.
const char* const kSettingsPageKeywords[] = {"GeneralSettings", "TrayClock",       "TimeSource",
                                             "Network",         "Synchronization", "Notification",
                                             "EventLog",        "EMail",           "ServerMode"};

// A name taken from a file name or the registry that is to name a file of a folder of
// ours: nothing that leaves the folder.
bool plainFileName(const QString& name) {
  return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') && !name.startsWith(u'.');
}

QString fileBesideProgram(const QString& relative) {
  return QString::fromStdString(
      platform::resolveCaseInsensitive(platform::programDir(), relative.toStdString()));
}

bool fileExists(const QString& path) {
  return platform::fileExists(path.toStdString());
}

// The page a dialog shows, as it publishes it.
int activePage(const QWidget* form) {
  bool ok = false;
  const int page = form->property("ActivePageIndex").toInt(&ok);
  return ok ? page : 0;
}

void emptyMenuGroup(QActionGroup* group) {
  const QList<QAction*> items = group->actions();
  for (QAction* a : items) {
    group->removeAction(a);
    delete a;
  }
}

void checkTag(QActionGroup* group, int tag) {
  for (QAction* a : group->actions()) a->setChecked(a->data().toInt() == tag);
}

}  // namespace

QString TKelvanePanel::PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QString escaped = text.toHtmlEscaped();
  escaped.remove(u'\r');
  escaped.replace(u'\n', QStringLiteral("<br>"));
  return QStringLiteral("<p style='white-space:pre'>") + escaped + QStringLiteral("</p>");
}

QList<QLabel*> TKelvanePanel::statusLabels() const {
  return {LocalDaylightLabel, LocalSyncLabel,  ServerActiveLabel, ServerErrorLabel,
          DiffSyncLabel,      DiffApproxLabel, DiffMinLabel,      DiffMaxLabel};
}

void TKelvanePanel::connectHandlers() {
  auto onClick = [this](QToolButton* b, void (TKelvanePanel::*handler)()) {
    connect(b, &QToolButton::clicked, this, handler);
  };
  auto onTrigger = [this](QAction* a, void (TKelvanePanel::*handler)()) {
    connect(a, &QAction::triggered, this, handler);
  };
  onClick(UpdateBtn, &TKelvanePanel::UpdateBtnClick);
  onTrigger(UpdateItem, &TKelvanePanel::UpdateBtnClick);
  onTrigger(TrayUpdatePopup, &TKelvanePanel::UpdateBtnClick);
  onTrigger(SyncItem, &TKelvanePanel::SyncItemClick);
  onTrigger(TraySyncPopup, &TKelvanePanel::SyncItemClick);
  onClick(OptionBtn, &TKelvanePanel::OptionBtnClick);
  onTrigger(OptionItem, &TKelvanePanel::OptionBtnClick);
  onClick(ServiceStartBtn, &TKelvanePanel::ServiceStartItemClick);
  onTrigger(ServiceStartItem, &TKelvanePanel::ServiceStartItemClick);
  onTrigger(TrayServiceStartPopup, &TKelvanePanel::ServiceStartItemClick);
  onClick(ServiceStopBtn, &TKelvanePanel::ServiceStopItemClick);
  onTrigger(ServiceStopItem, &TKelvanePanel::ServiceStopItemClick);
  onTrigger(TrayServiceStopPopup, &TKelvanePanel::ServiceStopItemClick);

  onClick(LocalHideBtn, &TKelvanePanel::LocalHideBtnClick);
  onClick(ServerHideBtn, &TKelvanePanel::ServerHideBtnClick);
  onClick(DiffHideBtn, &TKelvanePanel::DiffHideBtnClick);
  onTrigger(ViewMenuItem, &TKelvanePanel::ViewMenuItemClick);
  onTrigger(ViewMenuPopup, &TKelvanePanel::ViewMenuItemClick);
  onTrigger(ViewToolbarItem, &TKelvanePanel::ViewToolbarItemClick);
  onTrigger(ViewToolbarPopup, &TKelvanePanel::ViewToolbarItemClick);
  onTrigger(ViewStatusbarItem, &TKelvanePanel::ViewStatusbarItemClick);
  onTrigger(ViewStatusbarPopup, &TKelvanePanel::ViewStatusbarItemClick);
  onTrigger(ViewLocalItem, &TKelvanePanel::ViewLocalItemClick);
  onTrigger(ViewLocalPopup, &TKelvanePanel::ViewLocalItemClick);
  onTrigger(ViewServerItem, &TKelvanePanel::ViewServerItemClick);
  onTrigger(ViewServerPopup, &TKelvanePanel::ViewServerItemClick);
  onTrigger(ViewDiffItem, &TKelvanePanel::ViewDiffItemClick);
  onTrigger(ViewDiffPopup, &TKelvanePanel::ViewDiffItemClick);

  onTrigger(SkinDefaultItem, &TKelvanePanel::ViewDefaultSkinItemClick);
  onTrigger(AboutItem, &TKelvanePanel::AboutItemClick);
  onTrigger(HelpTopicItem, &TKelvanePanel::HelpTopicItemClick);
  onTrigger(HelpSearchItem, &TKelvanePanel::HelpSearchItemClick);
  onTrigger(HelpWebsiteItem, &TKelvanePanel::HelpWebsiteItemClick);
  onTrigger(ExtrasWorldClockItem, &TKelvanePanel::ExtrasWorldClockItemClick);
  onTrigger(TrayWorldClockPopup, &TKelvanePanel::ExtrasWorldClockItemClick);
  onTrigger(ExtrasScheduleItem, &TKelvanePanel::ExtrasScheduleItemClick);
  onTrigger(TraySchedulePopup, &TKelvanePanel::ExtrasScheduleItemClick);
  onTrigger(ExtrasClientItem, &TKelvanePanel::ExtrasClientItemClick);

  LanguageItems = new QActionGroup(this);
  LanguageItems->setExclusive(true);
  SkinItems = new QActionGroup(this);
  SkinItems->setExclusive(true);

  connect(LocalTimer, &QTimer::timeout, this, &TKelvanePanel::LocalTimerTimer);
  connect(ServerTimer, &QTimer::timeout, this, &TKelvanePanel::ServerTimerTimer);

  // The Ctrl keys act only while the main window is the active one: Ctrl+A sets the clock
  // whatever the thresholds say and must never fire from an edit box of another window.
  for (Qt::Key key : {Qt::Key_S, Qt::Key_U, Qt::Key_A, Qt::Key_M}) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this,
            [this, key] { AppEventsShortCut(key, Qt::ControlModifier); });
  }
  // F1 and the hints work in every window of the program.
  qApp->installEventFilter(this);
}

bool TKelvanePanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
  } else if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1 && AppEventsShortCut(Qt::Key_F1, key->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TKelvanePanel::connectNotify(const QMetaMethod& signal) {
  QWidget::connectNotify(signal);
  if (signal == QMetaMethod::fromSignal(&TKelvanePanel::SettingsDialogRequested) ||
      signal == QMetaMethod::fromSignal(&TKelvanePanel::AboutBoxRequested))
    UpdateView();
}

void TKelvanePanel::disconnectNotify(const QMetaMethod& signal) {
  QWidget::disconnectNotify(signal);
  // Qt may call this with the object's connection lock held (a receiver being destroyed, say),
  // and UpdateView asks isSignalConnected, which takes that lock: look again from the loop.
  if (signal == QMetaMethod::fromSignal(&TKelvanePanel::SettingsDialogRequested) ||
      signal == QMetaMethod::fromSignal(&TKelvanePanel::AboutBoxRequested))
    QMetaObject::invokeMethod(
        this, [this] { UpdateView(); }, Qt::QueuedConnection);
}

bool TKelvanePanel::SettingsDialogAvailable() const {
  return isSignalConnected(QMetaMethod::fromSignal(&TKelvanePanel::SettingsDialogRequested));
}

bool TKelvanePanel::AboutBoxAvailable() const {
  return isSignalConnected(QMetaMethod::fromSignal(&TKelvanePanel::AboutBoxRequested));
}

// ---- view

namespace {

// The six parts of the window a user can hide, in the order of the View menu.
constexpr TAKelvaneFlag kViewParts[] = {fViewMenu,      fViewToolbar,    fViewStatusbar,
                                        fViewLocalTime, fViewServerTime, fViewTimeDiff};

int shownParts(const TAKelvaneFlags& f) {
  int n = 0;
  for (TAKelvaneFlag part : kViewParts) n += f.test(part);
  return n;
}

}  // namespace

void TKelvanePanel::UpdateView() {
  // A window with nothing shown has no height and no way back where no tray exists: stored
  // so, it opens with its local time shown, and the last part shown cannot be hidden.
  if (shownParts(Settings.Flags) == 0) Settings.Flags.set(fViewLocalTime);
  const TAKelvaneFlags& f = Settings.Flags;
  const bool lastPart = shownParts(f) == 1;
  LocalPanel->setHidden(!f.test(fViewLocalTime));
  ServerPanel->setHidden(!f.test(fViewServerTime));
  DiffPanel->setHidden(!f.test(fViewTimeDiff));
  MainMenuBar->setHidden(!f.test(fViewMenu));
  ToolBar->setHidden(!f.test(fViewToolbar));
  StatusPanel->setHidden(!f.test(fViewStatusbar));

  UpdateBtn->setEnabled(ServiceRunning);
  for (QAction* a : {UpdateItem, TrayUpdatePopup, SyncItem, TraySyncPopup})
    a->setEnabled(ServiceRunning);
  const bool settings = SettingsDialogAvailable();
  OptionBtn->setEnabled(settings);
  OptionItem->setEnabled(settings);
  AboutItem->setEnabled(AboutBoxAvailable());

  const struct {
    QWidget* control;
    QAction* item;
    QAction* popup;
  } checks[] = {{MainMenuBar, ViewMenuItem, ViewMenuPopup},
                {ToolBar, ViewToolbarItem, ViewToolbarPopup},
                {StatusPanel, ViewStatusbarItem, ViewStatusbarPopup},
                {LocalPanel, ViewLocalItem, ViewLocalPopup},
                {ServerPanel, ViewServerItem, ViewServerPopup},
                {DiffPanel, ViewDiffItem, ViewDiffPopup}};
  for (const auto& c : checks) {
    c.item->setChecked(!c.control->isHidden());
    c.popup->setChecked(!c.control->isHidden());
    const bool canToggle = !(lastPart && !c.control->isHidden());
    c.item->setEnabled(canToggle);
    c.popup->setEnabled(canToggle);
  }
  for (QWidget* b : {LocalHideBtn, ServerHideBtn, DiffHideBtn}) b->setEnabled(!lastPart);
}

void TKelvanePanel::placeDisplayPanel(TbsSkinPanel* panel) {
  const QRect r = panel->GetSkinClientRect();
  if (panel == DiffPanel) {
    const int top = r.top() + (r.height() - DiffDisplay->height()) / 2;
    const int labelsLeft = r.right() + 1 - 2 - DiffMinLabel->width();
    DiffMinLabel->move(labelsLeft, top + DiffDisplay->height() - DiffMinLabel->height() - 2);
    DiffMaxLabel->move(labelsLeft, top + 2);
    DiffUnitDisplay->move(labelsLeft - 2 - DiffUnitDisplay->width(), top);
    DiffDisplay->move(DiffUnitDisplay->x() - 20 - DiffDisplay->width(), top);
    DiffSyncDisplay->move(DiffDisplay->x() - 2 - DiffSyncDisplay->width(), top);
    DiffSyncLabel->move(r.left() + 10, top + 2);
    DiffApproxLabel->move(r.left() + 10,
                          top + DiffDisplay->height() - DiffApproxLabel->height() - 2);
    DiffHideBtn->move(panel->width() - DiffHideBtn->width() - 3, 3);
    return;
  }
  const bool local = panel == LocalPanel;
  TADigitalDisplay* day = local ? LocalDayDisplay : ServerDayDisplay;
  TADigitalDisplay* date = local ? LocalDateDisplay : ServerDateDisplay;
  TADigitalDisplay* time = local ? LocalTimeDisplay : ServerTimeDisplay;
  QLabel* upper = local ? LocalDaylightLabel : ServerActiveLabel;
  QLabel* lower = local ? LocalSyncLabel : ServerErrorLabel;
  QToolButton* hide = local ? LocalHideBtn : ServerHideBtn;
  const int top = r.top() + (r.height() - date->height()) / 2;
  time->move(r.right() + 1 - 2 - time->width(), top);
  date->move(time->x() - 20 - date->width(), top);
  day->move(date->x() - 2 - day->width(), top);
  upper->move(r.left() + 10, top + 2);
  lower->move(r.left() + 10, top + date->height() - lower->height() - 2);
  hide->move(panel->width() - hide->width() - 3, 3);
}

void TKelvanePanel::UpdateLayout() {
  const int width = kClientWidth;
  int top = 0;
  if (!MainMenuBar->isHidden()) {
    const int menuHeight = MainMenuBar->sizeHint().height();
    MainMenuBar->setGeometry(0, 0, width, menuHeight);
    top += menuHeight;
  }
  if (!ToolBar->isHidden()) {
    ToolBar->setGeometry(0, top, width, kToolBarHeight);
    const int buttonWidth = (width - 2 * kToolBarInset - 10) / 4;
    int x = kToolBarInset;
    auto placeButton = [&](QToolButton* b) {
      b->setGeometry(x, 1, buttonWidth, kToolBarHeight - 2);
      x += buttonWidth;
    };
    auto placeBevel = [&](QFrame* f) {
      f->setGeometry(x + 1, 3, 3, kToolBarHeight - 6);
      x += 5;
    };
    placeButton(UpdateBtn);
    placeBevel(ToolBevel1);
    placeButton(ServiceStartBtn);
    placeButton(ServiceStopBtn);
    placeBevel(ToolBevel2);
    placeButton(OptionBtn);
    top += kToolBarHeight;
  }

  int stacked = 0;
  const struct {
    TbsSkinPanel* panel;
    int height;
  } panels[] = {{LocalPanel, kLocalPanelHeight},
                {ServerPanel, kServerPanelHeight},
                {DiffPanel, kDiffPanelHeight}};
  for (const auto& p : panels) {
    p.panel->setGeometry(0, stacked, width, p.height);
    placeDisplayPanel(p.panel);
    if (!p.panel->isHidden()) stacked += p.height;
  }
  MainPanel->setGeometry(0, top, width, stacked);
  top += stacked;

  if (!StatusPanel->isHidden()) {
    StatusPanel->setGeometry(0, top, width, kStatusHeight);
    StatusPanel1->setGeometry(0, 1, kStatusPanel1Width, kStatusHeight - 1);
    StatusPanel2->setGeometry(kStatusPanel1Width, 1, width - kStatusPanel1Width, kStatusHeight - 1);
    StopProgress->setGeometry(width - 124, 4, 120, kStatusHeight - 7);
    top += kStatusHeight;
  }
  setFixedSize(width, top);
}

void TKelvanePanel::ShowHint(const QString& hint) {
  // Without a hint the status bar shows the service's state again.
  if (hint.isEmpty())
    setStatusText(StatusPanel1, serviceStateKey_, serviceStateText_);
  else
    setStatusText(StatusPanel1, serviceStateKey_, hint);
}

void TKelvanePanel::setStatusText(QLabel* panel, const char* key, const QString& text) {
  if (panel == StatusPanel2) status2Key_ = key;
  panel->setText(QStringLiteral("  ") + text);
  panel->setToolTip(PlainToolTip(text));
}

void TKelvanePanel::retranslateShownTexts() {
  if (serviceStateKey_) {
    serviceStateText_ = Text(serviceStateKey_);
    setStatusText(StatusPanel1, serviceStateKey_, serviceStateText_);
  }
  if (status2Key_) setStatusText(StatusPanel2, status2Key_, Text(status2Key_));
  if (diffUnitKey_) DiffUnitDisplay->SetCaption(Text(diffUnitKey_));
  if (serverShown_.valid)
    setServerDisplays(serverShown_.host, serverShown_.mode, serverShown_.localServerMs);
}

void TKelvanePanel::saveViewChange() {
  TAKelvaneFlags view;
  for (TAKelvaneFlag f :
       {fViewLocalTime, fViewServerTime, fViewTimeDiff, fViewMenu, fViewToolbar, fViewStatusbar})
    view.set(f);
  try {
    // Another program may have saved since the panel loaded: take what it saved, so the save
    // below changes nothing but the view.
    if (Settings.IsModified()) {
      TAKelvaneSettings stored;
      stored.Load();
      stored.Flags = (stored.Flags & ~view) | (Settings.Flags & view);
      Settings = stored;
    }
  } catch (const std::exception& e) {
    showMessage(Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()), QStringLiteral("Kelvane"),
                true);
    return;
  }
  // The view is the user's own and lands in their hive even where the machine's settings
  // may not be written by them: that alone is no failure of a view change.
  try {
    Settings.Save();
  } catch (const std::exception& e) {
    showMessage(Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()), QStringLiteral("Kelvane"),
                true);
  }
}

void TKelvanePanel::toggleView(int flag, QWidget* control) {
  if (!control->isHidden() && shownParts(Settings.Flags) <= 1) return;
  Settings.Flags.set(flag, control->isHidden());
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanel::LocalHideBtnClick() {
  if (shownParts(Settings.Flags) <= 1) return;
  Settings.Flags.reset(fViewLocalTime);
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanel::ServerHideBtnClick() {
  if (shownParts(Settings.Flags) <= 1) return;
  Settings.Flags.reset(fViewServerTime);
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanel::DiffHideBtnClick() {
  if (shownParts(Settings.Flags) <= 1) return;
  Settings.Flags.reset(fViewTimeDiff);
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanel::ViewLocalItemClick() {
  toggleView(fViewLocalTime, LocalPanel);
}

void TKelvanePanel::ViewServerItemClick() {
  toggleView(fViewServerTime, ServerPanel);
}

void TKelvanePanel::ViewDiffItemClick() {
  toggleView(fViewTimeDiff, DiffPanel);
}

void TKelvanePanel::ViewMenuItemClick() {
  toggleView(fViewMenu, MainMenuBar);
}

void TKelvanePanel::ViewToolbarItemClick() {
  toggleView(fViewToolbar, ToolBar);
}

void TKelvanePanel::ViewStatusbarItemClick() {
  toggleView(fViewStatusbar, StatusPanel);
}

// ---- languages

void TKelvanePanel::LoadLanguageList() {
  LanguageIds.clear();
  const QDir dir(fileBesideProgram(QStringLiteral("Language")));
  const QStringList files =
      dir.entryList({QStringLiteral("*.ini")}, QDir::Files | QDir::Readable, QDir::Name);
  if (files.isEmpty()) return;
  emptyMenuGroup(LanguageItems);
  LanguageNoneItem->setVisible(false);
  for (const QString& file : files) {
    const QString id = QFileInfo(file).completeBaseName();
    // Each language is offered in its own tongue: a user who cannot read the current one
    // still finds theirs.
    QString name = NativeLanguageName(id);
    if (name.isEmpty()) name = Language->FindLanguageName(id, false, true);
    if (id.isEmpty() || name.isEmpty()) continue;
    auto* item = new QAction(name, LanguageMenu);
    item->setCheckable(true);
    item->setData(int(LanguageIds.size()) + 1);
    LanguageItems->addAction(item);
    LanguageMenu->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { LanguageItemClick(item); });
    LanguageIds << id;
  }
}

void TKelvanePanel::SetLanguage(const QString& id, int index) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QString languageId = id;
  if (index == -1)
    index = int(LanguageIds.indexOf(id));
  else
    languageId = LanguageIds.value(index);

  QString file = fileBesideProgram(QStringLiteral("Language/") + languageId + ".ini");
  if (!plainFileName(languageId) || !fileExists(file)) {
    languageId = QString::fromLatin1(kDefaultLanguage);
    file = fileBesideProgram(QStringLiteral("Language/") + languageId + ".ini");
  }
  if (fileExists(file)) {
    Language->SetFileName(file);
    LoadQtTranslations(languageId);
    retranslateShownTexts();
    if (!MainMenuBar->isHidden()) {
      MainMenuBar->hide();
      MainMenuBar->show();
    }
    // Translated captions have other widths.
    UpdateLayout();
  }

  QString help = fileBesideProgram(QStringLiteral("Help/") + languageId + "/index.html");
  if (!fileExists(help))
    help = fileBesideProgram(QStringLiteral("Help/") + kDefaultLanguage + "/index.html");
  if (fileExists(help)) HelpFile = help;

  if (index >= 0) checkTag(LanguageItems, index + 1);
  try {
    Settings.SetLanguage(languageId.toStdString());
  } catch (const std::exception& e) {
    showMessage(Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()), QStringLiteral("Kelvane"),
                true);
  }
  QApplication::restoreOverrideCursor();
}

void TKelvanePanel::LanguageItemClick(QAction* item) {
  const int tag = item ? item->data().toInt() : 0;
  if (tag <= 0 || tag > LanguageIds.size()) return;
  SetLanguage(QString(), tag - 1);
}

// ---- skins

void TKelvanePanel::LoadSkinList() {
  SkinNames.clear();
  const QDir dir(fileBesideProgram(QStringLiteral("Skins")));
  const QStringList files =
      dir.entryList({QStringLiteral("*.qss")}, QDir::Files | QDir::Readable, QDir::Name);
  if (files.isEmpty()) return;
  emptyMenuGroup(SkinItems);
  SkinNoneItem->setVisible(false);
  for (const QString& file : files) {
    const QString name = QFileInfo(file).completeBaseName();
    if (name.isEmpty()) continue;
    auto* item = new QAction(name, SkinMenu);
    item->setCheckable(true);
    item->setData(int(SkinNames.size()) + 1);
    SkinItems->addAction(item);
    SkinMenu->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { ViewSkinItemClick(item); });
    SkinNames << name;
  }
}

void TKelvanePanel::SetSkin(const QString& name, int index) {
  QString skin = name;
  if (index == -1)
    index = int(SkinNames.indexOf(name));
  else
    skin = SkinNames.value(index);

  if (index >= 0 && index < SkinNames.size() && plainFileName(skin)) {
    // A file that cannot be read leaves the skin in effect, and the stored choice with it.
    if (SkinData->LoadFromCompressedFile(
            fileBesideProgram(QStringLiteral("Skins/") + skin + QStringLiteral(".qss")))) {
      try {
        Settings.SetSkin(skin.toStdString());
      } catch (const std::exception& e) {
        showMessage(Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()),
                    QStringLiteral("Kelvane"), true);
      }
    }
  }
  skinChanged(index);
}

void TKelvanePanel::ViewDefaultSkinItemClick() {
  SkinData->LoadCompressedStoredSkin();
  try {
    Settings.SetSkin(std::string());
  } catch (const std::exception& e) {
    showMessage(Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()), QStringLiteral("Kelvane"),
                true);
  }
  skinChanged(-1);
}

void TKelvanePanel::skinChanged(int index) {
  UpdateLayout();

  for (TbsSkinPanel* panel : {LocalPanel, ServerPanel, DiffPanel}) {
    const QColor colour = panel->SkinTextColor();
    for (TADigitalDisplay* d : panel->findChildren<TADigitalDisplay*>()) d->SetDigitColor(colour);
  }
  DiffSyncDisplay->SetCaption(QString());

  // Unlit labels stand back from the displays' text in every skin, yet stay readable: the
  // text's colour faded towards what the panels draw behind the labels.
  const QColor previous = DimColour;
  std::vector<QColor> grounds;
  for (QLabel* label : statusLabels()) {
    const std::vector<QColor> under = groundUnder(label->parentWidget(), label->geometry());
    grounds.insert(grounds.end(), under.begin(), under.end());
  }
  DimColour = fadedTowards(LocalPanel->SkinTextColor(), grounds);
  for (QLabel* label : statusLabels()) {
    const QColor colour = LabelColour(label);
    const bool unlit = colour.isValid() && previous.isValid() && colour == previous;
    SetLabelState(label, !unlit);
  }
  // The style's icons keep their colours where the tool bar lets them stand out; on a ground
  // too near them they take the caption's colour.
  const struct {
    QToolButton* button;
    int image;
  } tools[] = {{UpdateBtn, 0}, {ServiceStartBtn, 1}, {ServiceStopBtn, 2}, {OptionBtn, 3}};
  for (const auto& t : tools) {
    const QIcon icon = ActiveImages.value(t.image);
    t.button->ensurePolished();
    const QRect iconRect = static_cast<TbsSkinToolButton*>(t.button)
                               ->IconRect()
                               .translated(t.button->geometry().topLeft());
    const QColor ground = average(groundUnder(ToolBar, iconRect));
    const QSize size = t.button->iconSize();
    const bool readable = !ground.isValid() || iconContrast(icon, size, ground) >= kReadableContrast;
    const QColor caption = t.button->palette().color(QPalette::Active, QPalette::ButtonText);
    t.button->setIcon(readable                 ? icon
                      : t.button == OptionBtn ? slidersIcon(size, caption)
                                              : tinted(icon, size, caption));
  }
  checkTag(SkinItems, index + 1);
  SkinDefaultItem->setChecked(SkinData->FileName().isEmpty());
}

void TKelvanePanel::ViewSkinItemClick(QAction* item) {
  if (!item) return;
  SetSkin(QString(), item->data().toInt() - 1);
}

// ---- keys, help, About and Extras

QString TKelvanePanel::HelpKeyword() const {
  QString keyword = QStringLiteral("MainWindow");
  if (SettingsForm && SettingsForm->isVisible()) {
    const int page = activePage(SettingsForm);
    if (page >= 0 && page < int(std::size(kSettingsPageKeywords)))
      keyword = QString::fromLatin1(kSettingsPageKeywords[page]);
  }
  if (HostForm && HostForm->isVisible())
    keyword =
        activePage(HostForm) == 0 ? QStringLiteral("SelectServer") : QStringLiteral("TestServer");
  return keyword;
}

bool TKelvanePanel::AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_F1) {
    showHelp(HelpKeyword());
    return true;
  }
  if (!(modifiers & Qt::ControlModifier)) return false;
  switch (key) {
    case Qt::Key_S:
      OptionBtnClick();
      return true;
    case Qt::Key_U:
      UpdateBtnClick();
      return true;
    case Qt::Key_A:
      SyncItemClick();
      return true;
    case Qt::Key_M:
      CloseBtnClick();
      return true;
    default:
      return false;
  }
}

void TKelvanePanel::showHelp(const QString& keyword) {
  if (HelpFile.isEmpty() || !OpenUrl) return;
  QUrl url = QUrl::fromLocalFile(HelpFile);
  if (!keyword.isEmpty()) url.setFragment(keyword);
  OpenUrl(url);
}

void TKelvanePanel::HelpTopicItemClick() {
  showHelp(QString());
}

void TKelvanePanel::HelpSearchItemClick() {
  // The pages' keyword index stands in for a search with an empty keyword.
  showHelp(QStringLiteral("index"));
}

void TKelvanePanel::HelpWebsiteItemClick() {
  if (OpenUrl) OpenUrl(QUrl(QString::fromLatin1(ProductWebsite)));
}

void TKelvanePanel::AboutItemClick() {
  if (AboutBoxAvailable()) emit AboutBoxRequested();
}

void TKelvanePanel::startSibling(const char* name) {
  const QString program = SiblingProgram(name);
  if (!program.isEmpty() && StartProgram) StartProgram(program);
}

void TKelvanePanel::ExtrasWorldClockItemClick() {
  startSibling("KVWorldClock");
}

void TKelvanePanel::ExtrasScheduleItemClick() {
  startSibling("KVSchedule");
}

void TKelvanePanel::ExtrasClientItemClick() {
  startSibling("KVClientMgr");
}
