// The main window's views and menus: which panels and bars show and where they go, the
// Language and Skin menus, the status-bar hints, help, the keyboard shortcuts and the Extras
// programs.
#include "panel/mainwindow/KelvanePanelViews.h"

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
#include <QPainter>
#include <QProgressBar>
#include <QSet>
#include <QShortcut>
#include <QStatusTipEvent>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include "components/controls/ADigitalDisplay.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "components/language/QtTranslations.h"
#include "panel/PanelTexts.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/skinpack/SkinPack.h"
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
      const struct { double y, knob; } sliders[] = {{3.5, 10}, {8, 4}, {12.5, 8}};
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

TKelvanePanelViews::TKelvanePanelViews(TKelvanePanel& window) : w_(window) {}

QString TKelvanePanelViews::PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QString escaped = text.toHtmlEscaped();
  escaped.remove(u'\r');
  escaped.replace(u'\n', QStringLiteral("<br>"));
  return QStringLiteral("<p style='white-space:pre'>") + escaped + QStringLiteral("</p>");
}

QList<QLabel*> TKelvanePanelViews::statusLabels() const {
  return {w_.LocalDaylightLabel, w_.LocalSyncLabel,  w_.ServerActiveLabel, w_.ServerErrorLabel,
          w_.DiffSyncLabel,      w_.DiffApproxLabel, w_.DiffMinLabel,      w_.DiffMaxLabel};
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

void TKelvanePanelViews::UpdateView() {
  // A window with nothing shown has no height and no way back where no tray exists: stored
  // so, it opens with its local time shown, and the last part shown cannot be hidden.
  if (shownParts(w_.Settings.Flags) == 0) w_.Settings.Flags.set(fViewLocalTime);
  const TAKelvaneFlags& f = w_.Settings.Flags;
  const bool lastPart = shownParts(f) == 1;
  w_.LocalPanel->setHidden(!f.test(fViewLocalTime));
  w_.ServerPanel->setHidden(!f.test(fViewServerTime));
  w_.DiffPanel->setHidden(!f.test(fViewTimeDiff));
  w_.MainMenuBar->setHidden(!f.test(fViewMenu));
  w_.ToolBar->setHidden(!f.test(fViewToolbar));
  w_.StatusPanel->setHidden(!f.test(fViewStatusbar));

  w_.UpdateBtn->setEnabled(w_.ServiceControl->ServiceRunning);
  for (QAction* a : {w_.UpdateItem, w_.TrayUpdatePopup, w_.SyncItem, w_.TraySyncPopup})
    a->setEnabled(w_.ServiceControl->ServiceRunning);
  const bool settings = w_.SettingsDialogAvailable();
  w_.OptionBtn->setEnabled(settings);
  w_.OptionItem->setEnabled(settings);
  w_.AboutItem->setEnabled(w_.AboutBoxAvailable());

  const struct {
    QWidget* control;
    QAction* item;
    QAction* popup;
  } checks[] = {{w_.MainMenuBar, w_.ViewMenuItem, w_.ViewMenuPopup},
                {w_.ToolBar, w_.ViewToolbarItem, w_.ViewToolbarPopup},
                {w_.StatusPanel, w_.ViewStatusbarItem, w_.ViewStatusbarPopup},
                {w_.LocalPanel, w_.ViewLocalItem, w_.ViewLocalPopup},
                {w_.ServerPanel, w_.ViewServerItem, w_.ViewServerPopup},
                {w_.DiffPanel, w_.ViewDiffItem, w_.ViewDiffPopup}};
  for (const auto& c : checks) {
    c.item->setChecked(!c.control->isHidden());
    c.popup->setChecked(!c.control->isHidden());
    const bool canToggle = !(lastPart && !c.control->isHidden());
    c.item->setEnabled(canToggle);
    c.popup->setEnabled(canToggle);
  }
  for (QWidget* b : {w_.LocalHideBtn, w_.ServerHideBtn, w_.DiffHideBtn}) b->setEnabled(!lastPart);
}

void TKelvanePanelViews::placeDisplayPanel(TbsSkinPanel* panel) {
  const QRect r = panel->GetSkinClientRect();
  if (panel == w_.DiffPanel) {
    const int top = r.top() + (r.height() - w_.DiffDisplay->height()) / 2;
    const int labelsLeft = r.right() + 1 - 2 - w_.DiffMinLabel->width();
    w_.DiffMinLabel->move(labelsLeft,
                          top + w_.DiffDisplay->height() - w_.DiffMinLabel->height() - 2);
    w_.DiffMaxLabel->move(labelsLeft, top + 2);
    w_.DiffUnitDisplay->move(labelsLeft - 2 - w_.DiffUnitDisplay->width(), top);
    w_.DiffDisplay->move(w_.DiffUnitDisplay->x() - 20 - w_.DiffDisplay->width(), top);
    w_.DiffSyncDisplay->move(w_.DiffDisplay->x() - 2 - w_.DiffSyncDisplay->width(), top);
    w_.DiffSyncLabel->move(r.left() + 10, top + 2);
    w_.DiffApproxLabel->move(r.left() + 10,
                             top + w_.DiffDisplay->height() - w_.DiffApproxLabel->height() - 2);
    w_.DiffHideBtn->move(panel->width() - w_.DiffHideBtn->width() - 3, 3);
    return;
  }
  const bool local = panel == w_.LocalPanel;
  TADigitalDisplay* day = local ? w_.LocalDayDisplay : w_.ServerDayDisplay;
  TADigitalDisplay* date = local ? w_.LocalDateDisplay : w_.ServerDateDisplay;
  TADigitalDisplay* time = local ? w_.LocalTimeDisplay : w_.ServerTimeDisplay;
  QLabel* upper = local ? w_.LocalDaylightLabel : w_.ServerActiveLabel;
  QLabel* lower = local ? w_.LocalSyncLabel : w_.ServerErrorLabel;
  QToolButton* hide = local ? w_.LocalHideBtn : w_.ServerHideBtn;
  const int top = r.top() + (r.height() - date->height()) / 2;
  time->move(r.right() + 1 - 2 - time->width(), top);
  date->move(time->x() - 20 - date->width(), top);
  day->move(date->x() - 2 - day->width(), top);
  upper->move(r.left() + 10, top + 2);
  lower->move(r.left() + 10, top + date->height() - lower->height() - 2);
  hide->move(panel->width() - hide->width() - 3, 3);
}

void TKelvanePanelViews::UpdateLayout() {
  const int width = kClientWidth;
  int top = 0;
  if (!w_.MainMenuBar->isHidden()) {
    const int menuHeight = w_.MainMenuBar->sizeHint().height();
    w_.MainMenuBar->setGeometry(0, 0, width, menuHeight);
    top += menuHeight;
  }
  if (!w_.ToolBar->isHidden()) {
    w_.ToolBar->setGeometry(0, top, width, kToolBarHeight);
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
    placeButton(w_.UpdateBtn);
    placeBevel(w_.ToolBevel1);
    placeButton(w_.ServiceStartBtn);
    placeButton(w_.ServiceStopBtn);
    placeBevel(w_.ToolBevel2);
    placeButton(w_.OptionBtn);
    top += kToolBarHeight;
  }

  int stacked = 0;
  const struct {
    TbsSkinPanel* panel;
    int height;
  } panels[] = {{w_.LocalPanel, kLocalPanelHeight},
                {w_.ServerPanel, kServerPanelHeight},
                {w_.DiffPanel, kDiffPanelHeight}};
  for (const auto& p : panels) {
    p.panel->setGeometry(0, stacked, width, p.height);
    placeDisplayPanel(p.panel);
    if (!p.panel->isHidden()) stacked += p.height;
  }
  w_.MainPanel->setGeometry(0, top, width, stacked);
  top += stacked;

  if (!w_.StatusPanel->isHidden()) {
    statusHeight_ = statusBarHeight();
    w_.StatusPanel->setGeometry(0, top, width, statusHeight_);
    placeStatusPanels();
    top += statusHeight_;
  }
  w_.setFixedSize(width, top);
}

int TKelvanePanelViews::statusBarHeight() const {
  // Every hint of the window is to show whole across the bar, wrapped where one line is not
  // enough. The bar is as high as the longest of them needs in the language loaded, once:
  // a window that grew and shrank while the mouse passes over a menu would jump.
  TbsSkinStatusPanel* panel = w_.StatusPanel1;
  panel->ensurePolished();
  const int m = panel->margin();
  const QRect inside = panel->contentsRect();
  const int frameWidth = panel->width() - inside.width() + 2 * m;
  const int frameHeight = panel->height() - inside.height() + 2 * m;
  const QRect room(0, 0, std::max(kClientWidth - frameWidth, 1), 10000);
  QStringList hints;
  for (const QAction* a : w_.findChildren<QAction*>()) hints << a->statusTip();
  for (const QWidget* c : w_.findChildren<QWidget*>()) hints << c->statusTip();
  const QFontMetrics fm = panel->fontMetrics();
  int height = kStatusHeight;
  for (const QString& hint : hints) {
    if (hint.isEmpty()) continue;
    const int lines = fm.boundingRect(room, Qt::TextWordWrap, hintText(hint)).height();
    height = std::max(height, 1 + lines + frameHeight);
  }
  return height;
}

void TKelvanePanelViews::placeStatusPanels() {
  const int height = statusHeight_ - 1;
  // A hint takes the whole bar for as long as it shows.
  w_.StatusPanel1->SetWholeText(hintShown_);
  w_.StatusPanel1->setGeometry(0, 1, hintShown_ ? kClientWidth : kStatusPanel1Width, height);
  w_.StatusPanel2->setGeometry(kStatusPanel1Width, 1, kClientWidth - kStatusPanel1Width, height);
  w_.StatusPanel2->setHidden(hintShown_);
  w_.StopProgress->setGeometry(kClientWidth - 124, (statusHeight_ - 14) / 2 + 1, 120, 14);
}

QString TKelvanePanelViews::hintText(const QString& text) {
  return QStringLiteral("  ") + text;
}

void TKelvanePanelViews::ShowHint(const QString& hint) {
  // Without a hint the status bar shows the service's state again.
  if (hint.isEmpty())
    SetStatusText(w_.StatusPanel1, w_.ServiceControl->ServiceStateKey(),
                  w_.ServiceControl->ServiceStateText());
  else
    SetStatusText(w_.StatusPanel1, w_.ServiceControl->ServiceStateKey(), hint);
  if (hintShown_ == !hint.isEmpty()) return;
  hintShown_ = !hint.isEmpty();
  placeStatusPanels();
  // The stop's progress gives way to the hint and comes back after it while the stop waits.
  if (hintShown_ && !w_.StopProgress->isHidden()) {
    w_.StopProgress->hide();
    progressUnderHint_ = true;
  } else if (!hintShown_ && progressUnderHint_) {
    w_.StopProgress->setVisible(w_.ServiceControl->StopWaiting());
    progressUnderHint_ = false;
  }
}

void TKelvanePanelViews::SetStatusText(QLabel* panel, const char* key, const QString& text) {
  if (panel == w_.StatusPanel2) status2Key_ = key;
  panel->setText(hintText(text));
  panel->setToolTip(PlainToolTip(text));
}

void TKelvanePanelViews::RetranslateShownTexts() {
  w_.ServiceControl->RetranslateState();
  if (status2Key_) SetStatusText(w_.StatusPanel2, status2Key_, w_.Text(status2Key_));
  w_.Display->Retranslate();
}

void TKelvanePanelViews::saveViewChange() {
  TAKelvaneFlags view;
  for (TAKelvaneFlag f :
       {fViewLocalTime, fViewServerTime, fViewTimeDiff, fViewMenu, fViewToolbar, fViewStatusbar})
    view.set(f);
  try {
    // Another program may have saved since the panel loaded: take what it saved, so the save
    // below changes nothing but the view.
    if (w_.Settings.IsModified()) {
      TAKelvaneSettings stored;
      stored.Load();
      stored.Flags = (stored.Flags & ~view) | (w_.Settings.Flags & view);
      w_.Settings = stored;
    }
  } catch (const std::exception& e) {
    w_.ShowMessage(w_.Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()),
                   QStringLiteral("Kelvane"), true);
    return;
  }
  // The view is the user's own and lands in their hive even where the machine's settings
  // may not be written by them: that alone is no failure of a view change.
  try {
    w_.Settings.Save();
  } catch (const std::exception& e) {
    w_.ShowMessage(w_.Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()),
                   QStringLiteral("Kelvane"), true);
  }
}

void TKelvanePanelViews::toggleView(int flag, QWidget* control) {
  if (!control->isHidden() && shownParts(w_.Settings.Flags) <= 1) return;
  w_.Settings.Flags.set(flag, control->isHidden());
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanelViews::LocalHideBtnClick() {
  if (shownParts(w_.Settings.Flags) <= 1) return;
  w_.Settings.Flags.reset(fViewLocalTime);
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanelViews::ServerHideBtnClick() {
  if (shownParts(w_.Settings.Flags) <= 1) return;
  w_.Settings.Flags.reset(fViewServerTime);
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanelViews::DiffHideBtnClick() {
  if (shownParts(w_.Settings.Flags) <= 1) return;
  w_.Settings.Flags.reset(fViewTimeDiff);
  saveViewChange();
  UpdateView();
  UpdateLayout();
}

void TKelvanePanelViews::ViewLocalItemClick() {
  toggleView(fViewLocalTime, w_.LocalPanel);
}

void TKelvanePanelViews::ViewServerItemClick() {
  toggleView(fViewServerTime, w_.ServerPanel);
}

void TKelvanePanelViews::ViewDiffItemClick() {
  toggleView(fViewTimeDiff, w_.DiffPanel);
}

void TKelvanePanelViews::ViewMenuItemClick() {
  toggleView(fViewMenu, w_.MainMenuBar);
}

void TKelvanePanelViews::ViewToolbarItemClick() {
  toggleView(fViewToolbar, w_.ToolBar);
}

void TKelvanePanelViews::ViewStatusbarItemClick() {
  toggleView(fViewStatusbar, w_.StatusPanel);
}

// ---- languages

namespace {

// A name of a list menu (languages, skins) as a menu item: the first of its letters that no
// item before it uses becomes its mnemonic, so the keyboard reaches each; an "&" of the
// name itself is shown as one.
QString ListItemText(const QString& name, QSet<QChar>& used) {
  QString text = name;
  text.replace(u'&', QStringLiteral("&&"));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i].toLower();
    if (!c.isLetterOrNumber() || used.contains(c)) continue;
    if (i > 0 && text[i - 1] == u'&') continue;
    used.insert(c);
    return text.left(i) + u'&' + text.mid(i);
  }
  return text;
}

// The skins' items (tags 1, 2, ... of skins) named in the language of table; the skins' files
// are named in English.
void nameSkinItems(QActionGroup* items, const QStringList& skins, const TAStringTable* table) {
  QSet<QChar> used;
  for (QAction* item : items->actions()) {
    const int tag = item->data().toInt();
    if (tag >= 1 && tag <= skins.size())
      item->setText(ListItemText(LocalName(table, "SKIN_", skins[tag - 1]), used));
  }
}

}  // namespace

void TKelvanePanelViews::LoadLanguageList() {
  LanguageIds.clear();
  const QDir dir(fileBesideProgram(QStringLiteral("Language")));
  const QStringList files =
      dir.entryList({QStringLiteral("*.ini")}, QDir::Files | QDir::Readable, QDir::Name);
  if (files.isEmpty()) return;
  emptyMenuGroup(w_.LanguageItems);
  w_.LanguageNoneItem->setVisible(false);
  QSet<QChar> used;
  for (const QString& file : files) {
    const QString id = QFileInfo(file).completeBaseName();
    // Each language is offered in its own tongue: a user who cannot read the current one
    // still finds theirs.
    QString name = NativeLanguageName(id);
    if (name.isEmpty()) name = w_.Language->FindLanguageName(id, false, true);
    if (id.isEmpty() || name.isEmpty()) continue;
    auto* item = new QAction(ListItemText(name, used), w_.LanguageMenu);
    item->setCheckable(true);
    item->setData(int(LanguageIds.size()) + 1);
    w_.LanguageItems->addAction(item);
    w_.LanguageMenu->addAction(item);
    QObject::connect(item, &QAction::triggered, &w_, [this, item] { LanguageItemClick(item); });
    LanguageIds << id;
  }
}

void TKelvanePanelViews::SetLanguage(const QString& id, int index) {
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
    w_.Language->SetFileName(file);
    LoadQtTranslations(languageId);
    RetranslateShownTexts();
    nameSkinItems(w_.SkinItems, SkinNames, w_.StringTable);
    if (!w_.MainMenuBar->isHidden()) {
      w_.MainMenuBar->hide();
      w_.MainMenuBar->show();
    }
    // Translated captions have other widths.
    UpdateLayout();
  }

  QString help = fileBesideProgram(QStringLiteral("Help/") + languageId + "/index.html");
  if (!fileExists(help))
    help = fileBesideProgram(QStringLiteral("Help/") + kDefaultLanguage + "/index.html");
  if (fileExists(help)) HelpFile = help;

  if (index >= 0) checkTag(w_.LanguageItems, index + 1);
  try {
    w_.Settings.SetLanguage(languageId.toStdString());
  } catch (const std::exception& e) {
    w_.ShowMessage(w_.Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()),
                   QStringLiteral("Kelvane"), true);
  }
  QApplication::restoreOverrideCursor();
}

void TKelvanePanelViews::LanguageItemClick(QAction* item) {
  const int tag = item ? item->data().toInt() : 0;
  if (tag <= 0 || tag > LanguageIds.size()) return;
  SetLanguage(QString(), tag - 1);
}

// ---- skins

void TKelvanePanelViews::LoadSkinList() {
  SkinNames.clear();
  const QDir dir(fileBesideProgram(QStringLiteral("Skins")));
  const QStringList files =
      dir.entryList({QStringLiteral("*.qss")}, QDir::Files | QDir::Readable, QDir::Name);
  if (files.isEmpty()) return;
  emptyMenuGroup(w_.SkinItems);
  w_.SkinNoneItem->setVisible(false);
  QSet<QChar> used;
  for (const QString& file : files) {
    const QString name = QFileInfo(file).completeBaseName();
    if (name.isEmpty()) continue;
    auto* item = new QAction(ListItemText(name, used), w_.SkinMenu);
    item->setCheckable(true);
    item->setData(int(SkinNames.size()) + 1);
    w_.SkinItems->addAction(item);
    w_.SkinMenu->addAction(item);
    QObject::connect(item, &QAction::triggered, &w_, [this, item] { ViewSkinItemClick(item); });
    SkinNames << name;
  }
}

void TKelvanePanelViews::SetSkin(const QString& name, int index) {
  QString skin = name;
  if (index == -1)
    index = int(SkinNames.indexOf(name));
  else
    skin = SkinNames.value(index);

  if (index >= 0 && index < SkinNames.size() && plainFileName(skin)) {
    // A file that cannot be read leaves the skin in effect, and the stored choice with it.
    if (w_.SkinData->LoadFromCompressedFile(
            fileBesideProgram(QStringLiteral("Skins/") + skin + QStringLiteral(".qss")))) {
      try {
        w_.Settings.SetSkin(skin.toStdString());
      } catch (const std::exception& e) {
        w_.ShowMessage(w_.Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()),
                       QStringLiteral("Kelvane"), true);
      }
    }
  }
  skinChanged(index);
}

void TKelvanePanelViews::ViewDefaultSkinItemClick() {
  w_.SkinData->LoadCompressedStoredSkin();
  try {
    w_.Settings.SetSkin(std::string());
  } catch (const std::exception& e) {
    w_.ShowMessage(w_.Text("SAVE_ERROR") + u' ' + QString::fromUtf8(e.what()),
                   QStringLiteral("Kelvane"), true);
  }
  skinChanged(-1);
}

void TKelvanePanelViews::skinChanged(int index) {
  UpdateLayout();

  for (TbsSkinPanel* panel : {w_.LocalPanel, w_.ServerPanel, w_.DiffPanel}) {
    const QColor colour = panel->SkinTextColor();
    for (TADigitalDisplay* d : panel->findChildren<TADigitalDisplay*>()) d->SetDigitColor(colour);
  }
  w_.DiffSyncDisplay->SetCaption(QString());

  // Unlit labels stand back from the displays' text in every skin, yet stay readable: the
  // text's colour faded towards what the panels draw behind the labels.
  const QColor previous = w_.Display->DimColour;
  std::vector<QColor> grounds;
  for (QLabel* label : statusLabels()) {
    const std::vector<QColor> under = groundUnder(label->parentWidget(), label->geometry());
    grounds.insert(grounds.end(), under.begin(), under.end());
  }
  w_.Display->DimColour = fadedTowards(w_.LocalPanel->SkinTextColor(), grounds);
  for (QLabel* label : statusLabels()) {
    const QColor colour = TKelvanePanelDisplay::LabelColour(label);
    const bool unlit = colour.isValid() && previous.isValid() && colour == previous;
    w_.Display->SetLabelState(label, !unlit);
  }
  // The style's icons keep their colours where the tool bar lets them stand out; on a ground
  // too near them they take the caption's colour.
  const struct {
    QToolButton* button;
    int image;
  } tools[] = {
      {w_.UpdateBtn, 0}, {w_.ServiceStartBtn, 1}, {w_.ServiceStopBtn, 2}, {w_.OptionBtn, 3}};
  for (const auto& t : tools) {
    const QIcon icon = w_.ActiveImages.value(t.image);
    t.button->ensurePolished();
    const QRect iconRect = static_cast<TbsSkinToolButton*>(t.button)->IconRect().translated(
        t.button->geometry().topLeft());
    const QColor ground = average(groundUnder(w_.ToolBar, iconRect));
    const QSize size = t.button->iconSize();
    const bool readable =
        !ground.isValid() || iconContrast(icon, size, ground) >= kReadableContrast;
    const QColor caption = t.button->palette().color(QPalette::Active, QPalette::ButtonText);
    t.button->setIcon(readable                   ? icon
                      : t.button == w_.OptionBtn ? slidersIcon(size, caption)
                                                 : tinted(icon, size, caption));
  }
  checkTag(w_.SkinItems, index + 1);
  w_.SkinDefaultItem->setChecked(w_.SkinData->FileName().isEmpty());
}

void TKelvanePanelViews::ViewSkinItemClick(QAction* item) {
  if (!item) return;
  SetSkin(QString(), item->data().toInt() - 1);
}

// ---- keys, help, About and Extras

QString TKelvanePanelViews::HelpKeyword() const {
  QString keyword = QStringLiteral("MainWindow");
  if (w_.SettingsForm && w_.SettingsForm->isVisible()) {
    const int page = activePage(w_.SettingsForm);
    if (page >= 0 && page < int(std::size(kSettingsPageKeywords)))
      keyword = QString::fromLatin1(kSettingsPageKeywords[page]);
  }
  if (w_.HostForm && w_.HostForm->isVisible())
    keyword = activePage(w_.HostForm) == 0 ? QStringLiteral("SelectServer")
                                           : QStringLiteral("TestServer");
  return keyword;
}

bool TKelvanePanelViews::AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_F1) {
    showHelp(HelpKeyword());
    return true;
  }
  if (!(modifiers & Qt::ControlModifier)) return false;
  switch (key) {
    case Qt::Key_S:
      w_.OptionBtnClick();
      return true;
    case Qt::Key_U:
      w_.ServiceControl->UpdateBtnClick();
      return true;
    case Qt::Key_A:
      w_.ServiceControl->SyncItemClick();
      return true;
    case Qt::Key_M:
      w_.CloseBtnClick();
      return true;
    default:
      return false;
  }
}

void TKelvanePanelViews::showHelp(const QString& keyword) {
  if (!w_.OpenUrl) return;
  // Help pages that were not installed open nothing either: the user is told so too.
  if (HelpFile.isEmpty()) {
    w_.ShowMessage(w_.Text("HELP_MISSING"), w_.windowTitle(), true);
    return;
  }
  QUrl url = QUrl::fromLocalFile(HelpFile);
  if (!keyword.isEmpty()) url.setFragment(keyword);
  // Without a web browser nothing opens: the user is told, not left waiting.
  if (!w_.OpenUrl(url)) w_.ShowMessage(w_.Text("HELP_FAILED"), w_.windowTitle(), true);
}

void TKelvanePanelViews::HelpTopicItemClick() {
  showHelp(QString());
}

void TKelvanePanelViews::HelpSearchItemClick() {
  // The pages' keyword index stands in for a search with an empty keyword.
  showHelp(QStringLiteral("index"));
}

void TKelvanePanelViews::HelpWebsiteItemClick() {
  if (!w_.OpenUrl) return;
  // As with the help: without a web browser the user is told, not left waiting.
  if (!w_.OpenUrl(QUrl(QString::fromLatin1(ProductWebsite))))
    w_.ShowMessage(w_.Text("WEBSITE_FAILED"), w_.windowTitle(), true);
}

void TKelvanePanelViews::AboutItemClick() {
  if (w_.AboutBoxAvailable()) emit w_.AboutBoxRequested();
}

void TKelvanePanelViews::startSibling(const char* name) {
  const QString program = TKelvanePanel::SiblingProgram(name);
  if (!program.isEmpty() && w_.StartProgram) w_.StartProgram(program);
}

void TKelvanePanelViews::ExtrasWorldClockItemClick() {
  startSibling("KVWorldClock");
}

void TKelvanePanelViews::ExtrasScheduleItemClick() {
  startSibling("KVSchedule");
}

void TKelvanePanelViews::ExtrasClientItemClick() {
  startSibling("KVClientMgr");
}
