/*
 * Builds the settings dialog in code and moves values between its controls and a
 * TAKelvaneSettings. A page bar on the left picks one of nine pages of a tab widget whose tabs
 * stay hidden. Each control gets an object name, and connectHandlers sends the changes of named
 * controls outside the Tray Clock page to EditChanged, which sets what is enabled and enables
 * Apply. FormShow fills the controls with Updating set. OK, Apply and a Cancel answered Yes check
 * the controls, write them back with storeToSettings and have OnApplySettings save them.
 */
#include "panel/options.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <exception>

#include "components/controls/AFolderDialog.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "platform/dialup.h"
#include "platform/paths.h"

namespace {

// The form as designed: its client area, the page bar and the bottom panel.
constexpr int kClientWidth = 579;
constexpr int kClientHeight = 418;
constexpr int kButtonsBarWidth = 150;
// The least height of a page-bar item, and the fixed row height of the layout list on the Tray
// Clock page.
constexpr int kButtonsBarItemHeight = 50;
constexpr int kBottomPanelHeight = 41;
// Width of an empty first grid column or of a row's left margin, so options that depend on the one
// above stand indented under it.
constexpr int kIndent = 18;

// Page captions in page order.
constexpr const char* kPageNames[] = {"GeneralTab", "TrayTab",  "SourceTab",
                                      "NetworkTab", "SyncTab",  "NotificationTab",
                                      "LogTab",     "EmailTab", "ServerTab"};
// English captions for a start: LanguageLanguageChanged later copies each tab's text to its
// page-bar item. Each entry's index must match kPageNames, the cases of pageIcon and the page
// pointers set in createControls.
constexpr const char* kPageCaptions[] = {"General",   "Tray Clock",      "Time Source",
                                         "Network",   "Synchronization", "Notification",
                                         "Event Log", "E-Mail",          "Server Mode"};

// Row colour of the even rows of the time-source list.
const QColor kEvenRowColor(228, 228, 228);

// The row role that carries a time-source row's protocol index.
constexpr int kProtocolRole = Qt::UserRole;

// ---- building controls

template <typename T>
T* named(T* widget, const char* name) {
  // Every control gets an object name: connectHandlers connects only widgets that have one.
  widget->setObjectName(QLatin1String(name));
  return widget;
}

QCheckBox* makeCheck(QWidget* parent, const char* name, const char* text) {
  return named(new QCheckBox(QString::fromUtf8(text), parent), name);
}

// A QButtonGroup is exclusive unless told otherwise, so checking one radio of the group unchecks
// the others.
QRadioButton* makeRadio(QWidget* parent, const char* name, const char* text, QButtonGroup* group) {
  auto* b = named(new QRadioButton(QString::fromUtf8(text), parent), name);
  group->addButton(b);
  return b;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text) {
  return named(new QLabel(QString::fromUtf8(text), parent), name);
}

// step matters only for the multicast interval, which moves in tens; all spin edits start at least
// 60 pixels wide.
QSpinBox* makeSpin(QWidget* parent, const char* name, int min, int max, int step = 1) {
  auto* s = named(new QSpinBox(parent), name);
  s->setRange(min, max);
  s->setSingleStep(step);
  s->setMinimumWidth(60);
  return s;
}

QComboBox* makeCombo(QWidget* parent, const char* name, const QStringList& items = {}) {
  auto* c = named(new QComboBox(parent), name);
  c->addItems(items);
  return c;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, bool password = false) {
  auto* e = named(new QLineEdit(parent), name);
  if (password) e->setEchoMode(QLineEdit::Password);
  return e;
}

// Push buttons in a QDialog are auto-default unless told otherwise, so pressing Enter in an edit
// could press one of them.
QPushButton* makeButton(QWidget* parent, const char* name, const char* text) {
  auto* b = named(new QPushButton(QString::fromUtf8(text), parent), name);
  b->setAutoDefault(false);
  return b;
}

QGroupBox* makeGroup(QWidget* parent, const char* name, const char* title) {
  return named(new QGroupBox(QString::fromUtf8(title), parent), name);
}

// Index 0 is minutes and 1 is hours, as showUnitValue and storedUnitValue read the two-unit
// combos; LanguageLanguageChanged refills them in the same order.
const QStringList kLargeUnits{QStringLiteral("Minutes"), QStringLiteral("Hours")};
// Index 0 is milliseconds, 1 seconds and 2 minutes: the three-unit order of showUnitValue and
// storedUnitValue.
const QStringList kSmallUnits{QStringLiteral("Milliseconds"), QStringLiteral("Seconds"),
                              QStringLiteral("Minutes")};

// A row of widgets with the stretch behind them.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, int indent = 0) {
  // The stretch keeps the widgets at their natural widths on the left; indent shifts the whole row
  // right, as kIndent does for dependent options.
  auto* h = new QHBoxLayout;
  h->setContentsMargins(indent, 0, 0, 0);
  for (QWidget* w : widgets) h->addWidget(w);
  h->addStretch(1);
  return h;
}

// ---- radio groups whose choice can also be "none"

void setRadio(QRadioButton* button, bool checked) {
  if (button->isChecked() == checked) return;
  QButtonGroup* group = button->group();
  // An exclusive QButtonGroup refuses to uncheck its checked button, so exclusivity is lifted for
  // the moment. The group may then have no button checked, which fillFromSettings needs when, for
  // example, neither TCP nor UDP is stored.
  if (!checked && group && group->exclusive()) {
    group->setExclusive(false);
    button->setChecked(false);
    group->setExclusive(true);
  } else {
    button->setChecked(checked);
  }
}

// ---- stored numbers and their units

// Shows a stored number in its spin edit and unit combo: three units (milliseconds,
// seconds, minutes) store milliseconds, two (minutes, hours) minutes. A number is shown in
// the largest unit it is a whole multiple of; the spin edit clamps what still does not fit.
void showUnitValue(QSpinBox* edit, QComboBox* combo, int value, bool threeUnits) {
  // Starts from the smallest unit, so a value that fits none of the larger ones (or 0) stays in
  // it. Examples: with three units, 120000 becomes 120 seconds and then 2 minutes, while 90000
  // stays 90 seconds. With two units, 180 becomes 3 hours and 150 stays 150 minutes, which a 1..99
  // spin edit shows as 99.
  combo->setCurrentIndex(0);
  if (threeUnits) {
    // Minutes only follow seconds: 120 ms is no whole number of seconds and stays in ms.
    if (value >= 1000 && value % 1000 == 0) {
      combo->setCurrentIndex(1);
      value /= 1000;
      if (value >= 60 && value % 60 == 0) {
        combo->setCurrentIndex(2);
        value /= 60;
      }
    }
  } else if (value >= 60 && value % 60 == 0) {
    combo->setCurrentIndex(1);
    value /= 60;
  }
  edit->setValue(value);
}

// The inverse of showUnitValue: the combo's index says how many factors apply. Example: 2 at index
// 2 of three units gives 2 * 1000 * 60 = 120000 ms, and 3 at index 1 of two units gives 180
// minutes. The edits reach at most 999, so the product stays well inside int.
int storedUnitValue(const QSpinBox* edit, const QComboBox* combo, bool threeUnits) {
  int value = edit->value();
  const int unit = combo->currentIndex();
  if (threeUnits) {
    if (unit > 0) value *= 1000;
    if (unit > 1) value *= 60;
  } else if (unit > 0) {
    value *= 60;
  }
  return value;
}

QString fromStd(const std::string& s) {
  return QString::fromStdString(s);
}

std::string toStd(const QString& s) {
  return s.toStdString();
}

// Finds the table entry by its index field, not by its position in the table. An index the table
// lacks gives nullptr, which fillFromSettings shows as a row with no picture and no protocol name.
const TKVSourceProtocol* sourceProtocol(int index) {
  for (const TKVSourceProtocol& p : SourceProtocolTable)
    if (p.index == index) return &p;
  return nullptr;
}

// The pictures of the page bar: a glyph on a rounded tile in each page's colour.
QIcon pageIcon(int page) {
  // One tile colour per page, in page order; page % 9 keeps any page number inside the table.
  constexpr QRgb kTiles[] = {0x5b6b7f, 0x2f7fc1, 0x2e9a7b, 0x3d6fd0, 0x2b8c3e,
                             0xd08a1f, 0x7a5bb5, 0xc0503f, 0x4a5a6e};
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kTiles[page % 9]));
  // A 30 by 30 tile, one pixel in from each edge, with corners of radius 6.
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // The cases follow kPageNames; default draws page 8 and any other number.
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
      // Arc angles are in sixteenths of a degree: the arcs start at 30 and 210 degrees and span
      // 150 each, leaving two 30-degree gaps where the arrow heads below sit.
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

// The button of the daily-time edit that opens the hour menu.
QIcon hourMenuIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x40, 0x40, 0x40));
  // A downward triangle, eight pixels wide and five high.
  const QPointF arrow[] = {{4, 6}, {12, 6}, {8, 11}};
  p.drawPolygon(arrow, 3);
  p.end();
  return QIcon(pixmap);
}

// Rows of the time-source list: the even ones on light grey.
class THostListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Rows are counted from 0, so rows 0, 2, 4 and so on (the first row among them) get the grey,
    // and the others get the view's base colour.
    option->backgroundBrush = index.row() % 2 == 0 ? QBrush(kEvenRowColor) : option->palette.base();
  }
};

// Items of the page bar: all as wide as the bar, the picture above the centred caption.
class TButtonsBarDelegate : public QStyledItemDelegate {
 public:
  TButtonsBarDelegate(QListView* bar) : QStyledItemDelegate(bar), bar_(bar) {}
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // Each item takes its grid cell less two pixels in each direction, so items fill the bar's
    // width whatever their captions.
    return bar_->gridSize() - QSize(2, 2);
  }

 private:
  QListView* bar_;
};

// Entries of the layout list, drawn by the form.
class TSkinListDelegate : public QStyledItemDelegate {
 public:
  TSkinListDelegate(TKVPanelSettingsForm* form, QObject* parent)
      : QStyledItemDelegate(parent), form_(form) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    // The highlight is filled first, so the form draws the layout on top of it.
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    // Drawing is moved to the row's top-left and clipped to its size, so TraySkinListDrawItem
    // works in row-local coordinates from 0,0 and cannot paint over the next row; restore undoes
    // both.
    painter->translate(option.rect.topLeft());
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
    form_->TraySkinListDrawItem(*painter, index.row(), option.rect.width(), option.rect.height(),
                                selected);
    painter->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // Rows are as wide as the view gives them and a fixed 50 pixels high, whatever the picture.
    return QSize(option.rect.width(), kButtonsBarItemHeight);
  }

 private:
  TKVPanelSettingsForm* form_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers of the header

QColor ColorFromTColor(int32_t color) {
  // The stored colour holds red in its lowest byte, green in the next and blue in the third; the
  // top byte is ignored. Example: 0x0000FF is pure red and 0xFF0000 is pure blue.
  const auto c = uint32_t(color);
  return QColor(int(c & 0xff), int((c >> 8) & 0xff), int((c >> 16) & 0xff));
}

// The inverse of ColorFromTColor: alpha is dropped and the top byte is always 0.
int32_t TColorFromColor(const QColor& color) {
  return int32_t(uint32_t(color.red()) | uint32_t(color.green()) << 8 |
                 uint32_t(color.blue()) << 16);
}

// Splits a list such as a string-table value at delimiter, with optional double quotes around an
// entry. Outside quotes an entry also ends at any blank (codes 1 up to space), and blanks between
// entries are skipped. Examples with ';': Minutes;Hours gives two entries, a;;b gives a, an empty
// entry and b, and a trailing ';' adds an empty last entry.
QStringList SplitDelimitedText(const QString& text, QChar delimiter) {
  const QChar quote = u'"';
  auto blank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= u' '; };
  QStringList out;
  qsizetype p = 0;
  const qsizetype n = text.size();
  // A NUL ends the text, as it ends the class library's.
  auto at = [&](qsizetype i) { return i < n ? text[i] : QChar(u'\0'); };
  while (blank(at(p))) ++p;
  while (at(p) != u'\0') {
    QString entry;
    // A quoted entry runs to its closing quote and may hold delimiters and blanks; two quotes
    // inside it stand for one quote character. Example: "x;y";z gives x;y and z. An unclosed quote
    // simply runs to the end of the text.
    if (at(p) == quote) {
      ++p;
      while (at(p) != u'\0') {
        if (at(p) == quote) {
          if (at(p + 1) == quote) {
            entry += quote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        entry += at(p++);
      }
    } else {
      // An unquoted entry stops at the first blank or delimiter.
      const qsizetype start = p;
      while (at(p).unicode() > u' ' && at(p) != delimiter) ++p;
      entry = text.mid(start, p - start);
    }
    out.append(entry);
    while (blank(at(p))) ++p;
    // Only one delimiter is consumed here. A second one right after it makes the unquoted scan
    // stop at once on the next pass, which gives the empty entry.
    if (at(p) == delimiter) {
      // A delimiter at the very end still separates: it adds the empty entry after it.
      if (at(p + 1) == u'\0') out.append(QString());
      do {
        ++p;
      } while (blank(at(p)));
    }
  }
  return out;
}

// Accepts leading spaces and tabs, one optional sign, and then only digits to the end, so trailing
// blanks or any other character fail. On failure value is left as it was, which lets callers keep
// their defaults. Examples: " -42" gives -42, while "+", "" and "12 " fail.
bool ReadDecimal(const QString& text, int& value) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // A sign with nothing after it, or an empty text, is no number.
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
    // The bound of INT_MAX + 1 lets -2147483648 through and stops a long digit string before long
    // long could overflow; 2147483648 itself passes here and fails the range check below.
    if (v > 1LL + INT_MAX) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = int(v);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Colour swatch and plain panel

TKVColorPanel::TKVColorPanel(QWidget* parent) : QLabel(parent) {
  // A framed, centred caption with a pointing-hand cursor, at least 60 by 20 pixels.
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::Box);
  setMinimumSize(60, 20);
  setCursor(Qt::PointingHandCursor);
}

// Only the stored colour changes, and the repaint shows it; the caption stays.
void TKVColorPanel::SetColor(const QColor& color) {
  color_ = color;
  update();
}

// Clicked is emitted after the base class has handled the press, and only while the panel is
// enabled.
void TKVColorPanel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  if (isEnabled()) emit Clicked();
}

void TKVColorPanel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  // The fill depends on the enabled state, so a change of that state must repaint.
  if (event->type() == QEvent::EnabledChange) update();
}

void TKVColorPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // A disabled panel shows the palette's disabled window colour in place of its own.
  const QColor fill = isEnabled() ? color_ : palette().color(QPalette::Disabled, QPalette::Window);
  p.fillRect(rect(), fill);
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  // The caption in whichever of black and white reads on the colour.
  p.setPen(qGray(fill.rgb()) < 128 ? Qt::white : Qt::black);
  p.drawText(rect(), Qt::AlignCenter, text());
}

TKVPlainPanel::TKVPlainPanel(QWidget* parent) : QWidget(parent) {}

// A negative width counts as 0. The child is placed again at once, so the width may be set before
// or after ClientChild.
void TKVPlainPanel::SetBorderWidth(int width) {
  borderWidth_ = width < 0 ? 0 : width;
  placeChild();
  update();
}

// ClientChild fills the panel less borderWidth_ on each side. With a width of 1 on a 185 by 35
// panel it sits at 1,1 and is 183 by 33, so Color shows as a one-pixel frame.
void TKVPlainPanel::placeChild() {
  if (ClientChild)
    ClientChild->setGeometry(
        rect().adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_));
}

// The child follows every resize, so the border keeps its width.
void TKVPlainPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChild();
}

void TKVPlainPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // An OnPaint handler replaces the panel's own painting entirely: no fill and no caption.
  if (OnPaint) {
    OnPaint(p, rect());
    return;
  }
  p.fillRect(rect(), Color);
  if (!Caption.isEmpty()) {
    p.setFont(font());
    p.setPen(FontColor);
    p.drawText(rect(), Qt::AlignCenter, Caption);
  }
}

// ---------------------------------------------------------------------------------------------
// The form

TKVPanelSettingsForm::TKVPanelSettingsForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("KVPanelSettingsForm"));
  setWindowTitle(QStringLiteral("Settings"));
  setModal(true);
  // The controls must exist before connectHandlers, which finds them with findChildren; FormCreate
  // then hides the tab bar of the page control built here.
  createControls();
  connectHandlers();
  FormCreate();
}

TKVPanelSettingsForm::~TKVPanelSettingsForm() = default;

// With no string table, every key gives an empty text.
QString TKVPanelSettingsForm::Text(const char* key) const {
  return StringTable ? StringTable->Values(QLatin1String(key)) : QString();
}

int TKVPanelSettingsForm::ActivePageIndex() const {
  return PageControl->currentIndex();
}

QWidget* TKVPanelSettingsForm::addPage(const char* name, const QString& caption,
                                       const QIcon& icon) {
  // Each page adds its tab and its page-bar item together, so row i of the bar and tab i are the
  // same page; ButtonsBarClick and showPage rely on that.
  auto* page = named(new QWidget, name);
  PageControl->addTab(page, caption);
  auto* item = new QStandardItem(icon, caption);
  item->setEditable(false);
  item->setTextAlignment(Qt::AlignCenter);
  ButtonsBarItems->appendRow(item);
  return page;
}

void TKVPanelSettingsForm::createControls() {
  // The designed client size; fitToGeneralPage fixes the real size each time the dialog shows.
  resize(kClientWidth, kClientHeight);

  ButtonsBar = named(new QListView(this), "ButtonsBar");
  ButtonsBarItems = new QStandardItemModel(ButtonsBar);
  ButtonsBar->setModel(ButtonsBarItems);
  // Icon mode flowing top to bottom, without wrapping, gives one column of items with the picture
  // above the caption.
  ButtonsBar->setViewMode(QListView::IconMode);
  ButtonsBar->setFlow(QListView::TopToBottom);
  ButtonsBar->setWrapping(false);
  ButtonsBar->setMovement(QListView::Static);
  ButtonsBar->setResizeMode(QListView::Adjust);
  ButtonsBar->setIconSize(QSize(32, 32));
  ButtonsBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ButtonsBar->setSpacing(0);
  ButtonsBar->setTextElideMode(Qt::ElideRight);
  // Items are 50 pixels high, or as high as the picture and a line of text need.
  ButtonsBar->setGridSize(
      QSize(kButtonsBarWidth - ButtonsBar->style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 6,
            std::max(kButtonsBarItemHeight, 32 + ButtonsBar->fontMetrics().height() + 8)));
  ButtonsBar->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ButtonsBar->setSelectionMode(QAbstractItemView::SingleSelection);
  ButtonsBar->setFixedWidth(kButtonsBarWidth);
  ButtonsBar->setItemDelegate(new TButtonsBarDelegate(ButtonsBar));

  PageControl = named(new QTabWidget(this), "PageControl");
  QWidget* pages[9];
  // Nine pages, in the order of kPageNames, kPageCaptions and the cases of pageIcon.
  for (int i = 0; i < 9; ++i)
    pages[i] = addPage(kPageNames[i], QString::fromLatin1(kPageCaptions[i]), pageIcon(i));
  // The page pointers are taken by position, so this order must match kPageNames.
  GeneralTab = pages[0];
  TrayTab = pages[1];
  SourceTab = pages[2];
  NetworkTab = pages[3];
  SyncTab = pages[4];
  NotificationTab = pages[5];
  LogTab = pages[6];
  EmailTab = pages[7];
  ServerTab = pages[8];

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
  // Apply starts disabled. EditChanged enables it, and a successful save or FormShow disables it
  // again.
  ApplyBtn->setEnabled(false);
  for (QPushButton* b : {HelpBtn, OkBtn, CancelBtn, ApplyBtn}) b->setFixedSize(85, 25);
  // Help stays on the left, and the stretch pushes OK, Cancel and Apply to the right.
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
  // The page control takes all the width the fixed-width bar leaves.
  top->addWidget(PageControl, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addLayout(top, 1);
  outer->addWidget(BottomBevel);
  outer->addWidget(BottomPanel);

  // Each create function lays its controls into one of the page widgets made above, so the pages
  // must exist first.
  createGeneralPage();
  createTrayPage();
  createSourcePage();
  createNetworkPage();
  createSyncPage();
  createNotificationPage();
  createLogPage();
  createEmailPage();
  createServerPage();

  // Both are created last, but before connectHandlers, which sets Language's callback.
  FolderDialog = named(new TAFolderDialog(this), "FolderDialog");
  Language = named(new TASimpleLanguage(this), "Language");
}

void TKVPanelSettingsForm::createGeneralPage() {
  StartupGroup = makeGroup(GeneralTab, "StartupGroup", "Startup Settings");
  AutoStartBtn =
      makeCheck(StartupGroup, "AutoStartBtn", "Start Configuration Panel on Windows startup");
  AutoStartTrayBtn = makeCheck(StartupGroup, "AutoStartTrayBtn", "Start in tray mode");
  AutoStartTrayClockBtn =
      makeCheck(StartupGroup, "AutoStartTrayClockBtn", "Start Tray Clock on Windows startup");
  auto* s = new QVBoxLayout(StartupGroup);
  s->addWidget(AutoStartBtn);
  s->addLayout(row({AutoStartTrayBtn}, kIndent));
  s->addWidget(AutoStartTrayClockBtn);

  ScheduleGroup = makeGroup(GeneralTab, "ScheduleGroup", "Schedule");
  // Only the interval and daily radios share this group; the startup and delay options are
  // independent check boxes.
  scheduleGroup_ = new QButtonGroup(this);
  ScheduleStartupBtn = makeCheck(ScheduleGroup, "ScheduleStartupBtn", "At Startup");
  ScheduleDelayBtn = makeCheck(ScheduleGroup, "ScheduleDelayBtn", "Delayed");
  ScheduleDelayEdit = makeSpin(ScheduleGroup, "ScheduleDelayEdit", 1, 99);
  ScheduleDelayCombo = makeCombo(ScheduleGroup, "ScheduleDelayCombo", kLargeUnits);
  ScheduleAutoBtn = makeCheck(ScheduleGroup, "ScheduleAutoBtn",
                              "Automatically, if network connection is available");
  SchedulePeriodicBtn = makeCheck(ScheduleGroup, "SchedulePeriodicBtn", "Periodically");
  ScheduleIntervalBtn = makeRadio(ScheduleGroup, "ScheduleIntervalBtn", "Every", scheduleGroup_);
  ScheduleIntervalEdit = makeSpin(ScheduleGroup, "ScheduleIntervalEdit", 1, 99);
  ScheduleIntervalCombo = makeCombo(ScheduleGroup, "ScheduleIntervalCombo", kLargeUnits);
  ScheduleDailyBtn = makeRadio(ScheduleGroup, "ScheduleDailyBtn", "Once a day at", scheduleGroup_);
  ScheduleDailyEdit = makeEdit(ScheduleGroup, "ScheduleDailyEdit");
  // Hours and minutes; the first hour digit may be left blank.
  ScheduleDailyEdit->setInputMask(QStringLiteral("09:99;_"));
  ScheduleDailyEdit->setText(QStringLiteral("12:00"));
  ScheduleDailyEdit->setFixedWidth(80);
  // The trailing action in the edit opens TimePopup through ScheduleDailyEditButtonClick.
  ScheduleDailyEditButton =
      ScheduleDailyEdit->addAction(hourMenuIcon(), QLineEdit::TrailingPosition);

  auto* g = new QGridLayout(ScheduleGroup);
  // Column 0 stays empty at kIndent wide, so controls placed from column 1 sit indented under the
  // rows that span from column 0.
  g->setColumnMinimumWidth(0, kIndent);
  // Column 4 takes the spare width, so the edits and combos keep their natural sizes.
  g->setColumnStretch(4, 1);
  g->addWidget(ScheduleStartupBtn, 0, 0, 1, 4);
  g->addWidget(ScheduleDelayBtn, 1, 1);
  g->addWidget(ScheduleDelayEdit, 1, 2);
  g->addWidget(ScheduleDelayCombo, 1, 3);
  g->addWidget(ScheduleAutoBtn, 2, 0, 1, 5);
  g->addWidget(SchedulePeriodicBtn, 3, 0, 1, 4);
  g->addWidget(ScheduleIntervalBtn, 4, 1);
  g->addWidget(ScheduleIntervalEdit, 4, 2);
  g->addWidget(ScheduleIntervalCombo, 4, 3);
  g->addWidget(ScheduleDailyBtn, 5, 1);
  g->addWidget(ScheduleDailyEdit, 5, 2, 1, 2);

  TimePopup = named(new QMenu(this), "TimePopup");
  auto* hours = new QActionGroup(TimePopup);
  hours->setExclusive(true);
  // One item per hour, with the texts 00:00 to 23:00 and the hour as data. The exclusive group
  // keeps one item checked, 12 at first, matching the edit's default. TimePopupClick copies an
  // item's text into the edit, so each text must fit the edit's mask.
  for (int h = 0; h < 24; ++h) {
    QAction* a = TimePopup->addAction(QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    a->setCheckable(true);
    a->setData(h);
    a->setChecked(h == 12);
    hours->addAction(a);
  }

  auto* v = new QVBoxLayout(GeneralTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(StartupGroup);
  v->addWidget(ScheduleGroup);
  v->addStretch(1);
}

void TKVPanelSettingsForm::createTrayPage() {
  TrayGroup = makeGroup(TrayTab, "TrayGroup", "Tray Clock Settings");

  TrayClockPreviewLabel = makeLabel(TrayGroup, "TrayClockPreviewLabel", "Preview:");
  TrayClockPreview = named(new QFrame(TrayGroup), "TrayClockPreview");
  TrayClockPreview->setFrameShape(QFrame::Box);
  TrayClockPreview->setLineWidth(1);
  // A one-pixel box 376 by 44. The panel inside sits at 1,1 and is 374 by 42, so the box line
  // stays visible around it.
  TrayClockPreview->setFixedSize(376, 44);
  TrayClockPreviewPanel = named(new TKVPlainPanel(TrayClockPreview), "TrayClockPreviewPanel");
  TrayClockPreviewPanel->setGeometry(1, 1, 374, 42);
  TrayClockPreviewPanel->Color = QColor(0x3a, 0x6e, 0xa5);  // the desktop behind the taskbar
  TrayClockPreviewPanel->SetBorderWidth(1);
  TrayClockPreviewImage = named(new QLabel(TrayClockPreviewPanel), "TrayClockPreviewImage");
  TrayClockPreviewImage->setPixmap(QPixmap::fromImage(TaskbarPicture()));
  // The label takes exactly the size of the taskbar picture.
  TrayClockPreviewImage->setFixedSize(TrayClockPreviewImage->pixmap().size());
  TrayClockLabel =
      named(new QLabel(QStringLiteral("00:00"), TrayClockPreviewPanel), "TrayClockLabel");
  {
    // White 8-point text on a transparent background, sized to 00:00; the label starts hidden.
    QPalette pal = TrayClockLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    TrayClockLabel->setPalette(pal);
    QFont f = TrayClockLabel->font();
    f.setPointSize(8);
    TrayClockLabel->setFont(f);
    TrayClockLabel->setAttribute(Qt::WA_TranslucentBackground);
    TrayClockLabel->adjustSize();
    TrayClockLabel->hide();
  }
  // Three nested panels make the preview clock. The border panel's Color shows as a frame; the
  // display panel inside it is black with green text; the paint panel inside that is drawn by
  // TrayPreviewPaintPanelPaint. Each panel is the ClientChild of the one around it, and the border
  // panel starts hidden.
  TrayClockBorderPanel = named(new TKVPlainPanel(TrayClockPreviewPanel), "TrayClockBorderPanel");
  TrayClockBorderPanel->setGeometry(0, 0, 185, 35);
  TrayClockBorderPanel->Color = QColor(0, 255, 0);
  TrayClockBorderPanel->SetBorderWidth(1);
  TrayClockBorderPanel->hide();
  TrayClockDisplayPanel = named(new TKVPlainPanel(TrayClockBorderPanel), "TrayClockDisplayPanel");
  TrayClockBorderPanel->ClientChild = TrayClockDisplayPanel;
  TrayClockDisplayPanel->Color = Qt::black;
  TrayClockDisplayPanel->FontColor = QColor(0, 255, 0);
  {
    QFont f = TrayClockDisplayPanel->font();
    f.setPointSize(8);
    TrayClockDisplayPanel->setFont(f);
  }
  TrayPreviewPaintPanel = named(new TKVPlainPanel(TrayClockDisplayPanel), "TrayPreviewPaintPanel");
  TrayClockDisplayPanel->ClientChild = TrayPreviewPaintPanel;
  TrayPreviewPaintPanel->OnPaint = [this](QPainter& canvas, const QRect& rect) {
    TrayPreviewPaintPanelPaint(canvas, rect);
  };
  // Set again now that ClientChild exists: the earlier call came before it, and only
  // SetBorderWidth or a resize places the child.
  TrayClockBorderPanel->SetBorderWidth(1);
  // The display panel has no border, so the paint panel covers it fully.
  TrayClockDisplayPanel->SetBorderWidth(0);
  measureFont_ = font();

  TrayClockLayoutLabel = makeLabel(TrayGroup, "TrayClockLayoutLabel", "Clock layout:");
  // Index 0 is no tray clock, 1 a predefined layout and 2 custom settings; fillFromSettings,
  // storeToSettings and EditChanged depend on this order.
  TrayClockLayoutCombo =
      makeCombo(TrayGroup, "TrayClockLayoutCombo",
                {QStringLiteral("Do not show Tray Clock"), QStringLiteral("Use predefined Layout"),
                 QStringLiteral("Use custom Layout Settings")});

  TrayClockSkinPanel = named(new QWidget(TrayGroup), "TrayClockSkinPanel");
  TraySkinListLabel = makeLabel(TrayClockSkinPanel, "TraySkinListLabel", "Layout list:");
  TraySkinList = named(new QListWidget(TrayClockSkinPanel), "TraySkinList");
  // The item texts are the layout IDs 1 to kTrayLayoutCount: fillFromSettings finds a stored ID by
  // its text, and storeToSettings reads the ID back from the text.
  for (int i = 1; i <= kTrayLayoutCount; ++i) TraySkinList->addItem(QString::number(i));
  // The delegate paints each row only through TraySkinListDrawItem, so the number texts are never
  // drawn.
  TraySkinList->setItemDelegate(new TSkinListDelegate(this, TraySkinList));
  TraySkinList->setUniformItemSizes(true);
  TraySkinList->setSelectionMode(QAbstractItemView::SingleSelection);
  TraySkinList->setMinimumHeight(104);
  TraySkinList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // One picture per layout, in row order.
  for (int i = 0; i < kTrayLayoutCount; ++i) SkinImages.append(LayoutPicture(i));
  auto* sp = new QVBoxLayout(TrayClockSkinPanel);
  sp->setContentsMargins(0, 0, 0, 0);
  sp->addWidget(TraySkinListLabel);
  sp->addWidget(TraySkinList, 1);

  TrayClockCustomPanel = named(new QWidget(TrayGroup), "TrayClockCustomPanel");
  QWidget* cp = TrayClockCustomPanel;
  // Border and background each have a radio group, so a choice in one never unchecks the other.
  borderGroup_ = new QButtonGroup(this);
  backgroundGroup_ = new QButtonGroup(this);
  TrayClockSizeLabel = makeLabel(cp, "TrayClockSizeLabel", "Display size:");
  TrayClockSizeEdit = makeSpin(cp, "TrayClockSizeEdit", 6, 48);
  TrayClockBoldBtn = makeCheck(cp, "TrayClockBoldBtn", "Bold");
  TrayClockTextColorLabel = makeLabel(cp, "TrayClockTextColorLabel", "Display color:");
  TrayClockTextColorPanel = named(new TKVColorPanel(cp), "TrayClockTextColorPanel");
  TrayClockBorderLabel = makeLabel(cp, "TrayClockBorderLabel", "Border:");
  TrayClockNoBorderBtn = makeRadio(cp, "TrayClockNoBorderBtn", "No border", borderGroup_);
  TrayClockBorderColorBtn = makeRadio(cp, "TrayClockBorderColorBtn", "Color:", borderGroup_);
  TrayClockBorderColorPanel = named(new TKVColorPanel(cp), "TrayClockBorderColorPanel");
  TrayClockWidthLabel = makeLabel(cp, "TrayClockWidthLabel", "Width");
  TrayClockWidthEdit = makeSpin(cp, "TrayClockWidthEdit", 1, 10);
  TrayClockBackgroundLabel = makeLabel(cp, "TrayClockBackgroundLabel", "Background:");
  TrayClockTransparentBtn =
      makeRadio(cp, "TrayClockTransparentBtn", "Transparent", backgroundGroup_);
  TrayClockBackgroundColorBtn =
      makeRadio(cp, "TrayClockBackgroundColorBtn", "Color:", backgroundGroup_);
  TrayClockBackgroundColorPanel = named(new TKVColorPanel(cp), "TrayClockBackgroundColorPanel");
  for (TKVColorPanel* s :
       {TrayClockTextColorPanel, TrayClockBorderColorPanel, TrayClockBackgroundColorPanel})
    s->setText(QStringLiteral("Select"));
  // These colours stay until fillFromSettings sets the stored ones.
  TrayClockTextColorPanel->SetColor(Qt::black);
  TrayClockBorderColorPanel->SetColor(Qt::red);
  TrayClockBackgroundColorPanel->SetColor(Qt::black);
  auto* cg = new QGridLayout(cp);
  cg->setContentsMargins(0, 0, 0, 0);
  cg->setColumnStretch(6, 1);
  cg->addWidget(TrayClockSizeLabel, 0, 0);
  cg->addWidget(TrayClockSizeEdit, 0, 1);
  cg->addWidget(TrayClockBoldBtn, 0, 2);
  cg->addWidget(TrayClockTextColorLabel, 0, 3);
  cg->addWidget(TrayClockTextColorPanel, 0, 4);
  cg->addWidget(TrayClockBorderLabel, 1, 0);
  cg->addWidget(TrayClockNoBorderBtn, 1, 1, 1, 2);
  cg->addWidget(TrayClockBorderColorBtn, 1, 3);
  cg->addWidget(TrayClockBorderColorPanel, 1, 4);
  cg->addWidget(TrayClockWidthLabel, 1, 5);
  cg->addWidget(TrayClockWidthEdit, 1, 6, Qt::AlignLeft);
  cg->addWidget(TrayClockBackgroundLabel, 2, 0);
  cg->addWidget(TrayClockTransparentBtn, 2, 1, 1, 2);
  cg->addWidget(TrayClockBackgroundColorBtn, 2, 3);
  cg->addWidget(TrayClockBackgroundColorPanel, 2, 4);
  cg->setRowStretch(3, 1);

  TrayClockOptionsLabel = makeLabel(TrayGroup, "TrayClockOptionsLabel", "Options:");
  TrayClockDateBtn = makeCheck(TrayGroup, "TrayClockDateBtn", "Show date");
  TrayClockSecondsBtn = makeCheck(TrayGroup, "TrayClockSecondsBtn", "Show seconds");
  TrayClockWeekdayBtn = makeCheck(TrayGroup, "TrayClockWeekdayBtn", "Show weekday");

  auto* tg = new QVBoxLayout(TrayGroup);
  tg->addWidget(TrayClockPreviewLabel);
  tg->addWidget(TrayClockPreview);
  tg->addLayout(row({TrayClockLayoutLabel, TrayClockLayoutCombo}));
  auto* place = new QGridLayout;
  // Both panels share one grid cell. EditChanged shows the list for layout indexes 0 and 1, and
  // the custom panel for 2.
  place->addWidget(TrayClockSkinPanel, 0, 0);
  place->addWidget(TrayClockCustomPanel, 0, 0);
  tg->addLayout(place, 1);
  tg->addWidget(TrayClockOptionsLabel);
  tg->addLayout(row({TrayClockDateBtn, TrayClockSecondsBtn, TrayClockWeekdayBtn}, kIndent));
  // The custom panel stays hidden until EditChanged shows it for custom settings.
  TrayClockCustomPanel->hide();

  auto* v = new QVBoxLayout(TrayTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(TrayGroup);

  // Fires every 300 ms; FormCreate starts it, and each timeout calls PreviewTimerTimer.
  PreviewTimer = named(new QTimer(this), "PreviewTimer");
  PreviewTimer->setInterval(300);
  ColorDialog = named(new QColorDialog(this), "ColorDialog");
}

void TKVPanelSettingsForm::createSourcePage() {
  SourceGroup = makeGroup(SourceTab, "SourceGroup", "Time Source");
  sourceGroup_ = new QButtonGroup(this);
  UnicastBtn = makeRadio(SourceGroup, "UnicastBtn", "Unicast Mode", sourceGroup_);
  HostListLabel = makeLabel(SourceGroup, "HostListLabel", "Query the following time servers:");
  HostList = named(new QTreeWidget(SourceGroup), "HostList");
  // Column 0 holds the host name and, under kProtocolRole, the protocol index; column 1 holds only
  // the protocol's name.
  HostList->setColumnCount(2);
  HostList->setHeaderLabels({QStringLiteral("Hostname"), QStringLiteral("Protocol")});
  HostList->setRootIsDecorated(false);
  HostList->setItemsExpandable(false);
  HostList->setUniformRowHeights(true);
  // Many rows may be selected for Remove; the move buttons act only on a single selected row.
  HostList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  HostList->setSelectionBehavior(QAbstractItemView::SelectRows);
  HostList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  HostList->setAllColumnsShowFocus(true);
  HostList->setItemDelegate(new THostListDelegate(HostList));
  HostList->header()->setStretchLastSection(false);
  // The host column takes the spare width, and the protocol column stays 90 pixels wide.
  HostList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  HostList->header()->setSectionResizeMode(1, QHeaderView::Fixed);
  HostList->header()->resizeSection(1, 90);
  HostUpBtn = makeButton(SourceGroup, "HostUpBtn", "Move up");
  HostDownBtn = makeButton(SourceGroup, "HostDownBtn", "Move down");
  AddHostBtn = makeButton(SourceGroup, "AddHostBtn", "Add");
  RemoveHostBtn = makeButton(SourceGroup, "RemoveHostBtn", "Remove");
  AnycastBtn =
      makeRadio(SourceGroup, "AnycastBtn",
                "Anycast Mode (Send SNTP requests to the multicast address)", sourceGroup_);
  MulticastBtn = makeRadio(SourceGroup, "MulticastBtn",
                           "Multicast Mode (Listen to SNTP server messages on multicast address)",
                           sourceGroup_);

  auto* buttons = new QVBoxLayout;
  buttons->addWidget(HostUpBtn);
  buttons->addWidget(HostDownBtn);
  buttons->addStretch(1);
  buttons->addWidget(AddHostBtn);
  buttons->addWidget(RemoveHostBtn);
  auto* g = new QGridLayout(SourceGroup);
  g->setColumnMinimumWidth(0, kIndent);
  g->addWidget(UnicastBtn, 0, 0, 1, 3);
  g->addWidget(HostListLabel, 1, 1, 1, 2);
  g->addWidget(HostList, 2, 1);
  g->addLayout(buttons, 2, 2);
  g->addWidget(AnycastBtn, 3, 0, 1, 3);
  g->addWidget(MulticastBtn, 4, 0, 1, 3);
  g->setRowStretch(2, 1);
  g->setColumnStretch(1, 1);

  auto* v = new QVBoxLayout(SourceTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(SourceGroup);
}

void TKVPanelSettingsForm::createNetworkPage() {
  ConnectionGroup = makeGroup(NetworkTab, "ConnectionGroup", "Connection");
  connectionGroup_ = new QButtonGroup(this);
  QWidget* c = ConnectionGroup;
  LanBtn = makeRadio(c, "LanBtn", "Use local area network connection (LAN)", connectionGroup_);
  DialupBtn = makeRadio(c, "DialupBtn", "Use dial up network connection", connectionGroup_);
  ProfileLabel = makeLabel(c, "ProfileLabel", "Profile:");
  ProfileCombo = makeCombo(c, "ProfileCombo");
  LoginLabel = makeLabel(c, "LoginLabel", "Login name:");
  LoginEdit = makeEdit(c, "LoginEdit");
  PasswordLabel = makeLabel(c, "PasswordLabel", "Password:");
  // The password edits echo as dots; CheckControls compares each one with its confirm edit.
  PasswordEdit = makeEdit(c, "PasswordEdit", true);
  ConfirmLabel = makeLabel(c, "ConfirmLabel", "Confirm:");
  ConfirmEdit = makeEdit(c, "ConfirmEdit", true);
  ConnectBtn = makeCheck(c, "ConnectBtn", "Connect, if not connected");
  HangupBtn = makeCheck(c, "HangupBtn", "Hang up, when finished");
  auto* g = new QGridLayout(c);
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(4);
  g->addWidget(LanBtn, 0, 0, 1, 5);
  g->addWidget(DialupBtn, 1, 0, 1, 5);
  g->addWidget(ProfileLabel, 2, 1);
  g->addWidget(ProfileCombo, 2, 2, 1, 3);
  g->addWidget(LoginLabel, 3, 1);
  g->addWidget(LoginEdit, 3, 2, 1, 3);
  g->addWidget(PasswordLabel, 4, 1);
  g->addWidget(PasswordEdit, 4, 2);
  g->addWidget(ConfirmLabel, 4, 3);
  g->addWidget(ConfirmEdit, 4, 4);
  g->addWidget(ConnectBtn, 5, 1, 1, 2);
  g->addWidget(HangupBtn, 5, 3, 1, 2);
  g->setColumnStretch(2, 1);
  g->setColumnStretch(4, 1);

  ProxyGroup = makeGroup(NetworkTab, "ProxyGroup", "Proxy");
  QWidget* p = ProxyGroup;
  ProxyBtn = makeCheck(p, "ProxyBtn", "Use SOCKS5 Proxy Server");
  ProxyAddressLabel = makeLabel(p, "ProxyAddressLabel", "IP Address:");
  ProxyAddressEdit = makeEdit(p, "ProxyAddressEdit");
  ProxyPortLabel = makeLabel(p, "ProxyPortLabel", "Port:");
  ProxyPortEdit = makeEdit(p, "ProxyPortEdit");
  ProxyPortEdit->setMaximumWidth(70);
  ProxyLoginLabel = makeLabel(p, "ProxyLoginLabel", "Login name:");
  ProxyLoginEdit = makeEdit(p, "ProxyLoginEdit");
  ProxyPassLabel = makeLabel(p, "ProxyPassLabel", "Password:");
  ProxyPassEdit = makeEdit(p, "ProxyPassEdit", true);
  ProxyConfirmLabel = makeLabel(p, "ProxyConfirmLabel", "Confirm:");
  ProxyConfirmEdit = makeEdit(p, "ProxyConfirmEdit", true);
  auto* pg = new QGridLayout(p);
  pg->setColumnMinimumWidth(0, kIndent);
  pg->setVerticalSpacing(4);
  pg->addWidget(ProxyBtn, 0, 0, 1, 5);
  pg->addWidget(ProxyAddressLabel, 1, 1);
  pg->addWidget(ProxyAddressEdit, 1, 2);
  pg->addWidget(ProxyPortLabel, 1, 3);
  pg->addWidget(ProxyPortEdit, 1, 4);
  pg->addWidget(ProxyLoginLabel, 2, 1);
  pg->addWidget(ProxyLoginEdit, 2, 2, 1, 3);
  pg->addWidget(ProxyPassLabel, 3, 1);
  pg->addWidget(ProxyPassEdit, 3, 2);
  pg->addWidget(ProxyConfirmLabel, 3, 3);
  pg->addWidget(ProxyConfirmEdit, 3, 4);
  pg->setColumnStretch(2, 1);
  pg->setColumnStretch(4, 1);

  auto* v = new QVBoxLayout(NetworkTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(ConnectionGroup);
  v->addWidget(ProxyGroup);
  v->addStretch(1);
}

void TKVPanelSettingsForm::createSyncPage() {
  SyncGroup = makeGroup(SyncTab, "SyncGroup", "Synchronization Settings");
  QWidget* s = SyncGroup;
  adjustGroup_ = new QButtonGroup(this);
  successiveGroup_ = new QButtonGroup(this);
  SyncClockBtn = makeCheck(s, "SyncClockBtn", "Synchronize system clock");
  SyncMinDiffBtn = makeCheck(s, "SyncMinDiffBtn", "Ignore time differences less than");
  // Three-unit values: up to 999 milliseconds, seconds or minutes.
  SyncMinDiffEdit = makeSpin(s, "SyncMinDiffEdit", 1, 999);
  SyncMinDiffCombo = makeCombo(s, "SyncMinDiffCombo", kSmallUnits);
  SyncMaxDiffBtn = makeCheck(s, "SyncMaxDiffBtn", "Ignore time differences bigger than");
  SyncMaxDiffEdit = makeSpin(s, "SyncMaxDiffEdit", 1, 999);
  SyncMaxDiffCombo = makeCombo(s, "SyncMaxDiffCombo", kSmallUnits);
  SyncAdjustLabel = makeLabel(s, "SyncAdjustLabel", "Clock adjustment");
  SyncSingleStepBtn =
      makeRadio(s, "SyncSingleStepBtn", "Adjust time difference in one single step", adjustGroup_);
  SyncSuccessiveBtn = makeRadio(s, "SyncSuccessiveBtn",
                                "Adjust time difference by successive approximation", adjustGroup_);
  // successiveGroup_ is separate from adjustGroup_, so choosing Always or the threshold leaves the
  // single-step or successive choice alone.
  SyncSuccessiveAlwaysBtn = makeRadio(s, "SyncSuccessiveAlwaysBtn", "Always", successiveGroup_);
  SyncSuccessiveDiffBtn =
      makeRadio(s, "SyncSuccessiveDiffBtn", "If time difference is less than", successiveGroup_);
  SyncSuccessiveDiffEdit = makeSpin(s, "SyncSuccessiveDiffEdit", 1, 999);
  SyncSuccessiveDiffCombo = makeCombo(s, "SyncSuccessiveDiffCombo", kSmallUnits);
  SyncMaxAdjustLabel =
      makeLabel(s, "SyncMaxAdjustLabel", "Maximum time difference adjustment per second");
  SyncMaxAdjustEdit = makeSpin(s, "SyncMaxAdjustEdit", 1, 999);
  SyncMaxAdjustUnitLabel = makeLabel(s, "SyncMaxAdjustUnitLabel", "msec");

  auto* g = new QGridLayout(s);
  g->setColumnMinimumWidth(0, kIndent);
  g->setColumnMinimumWidth(1, kIndent);
  g->setColumnStretch(5, 1);
  g->addWidget(SyncClockBtn, 0, 0, 1, 6);
  g->addWidget(SyncMinDiffBtn, 1, 1, 1, 2);
  g->addWidget(SyncMinDiffEdit, 1, 3);
  g->addWidget(SyncMinDiffCombo, 1, 4);
  g->addWidget(SyncMaxDiffBtn, 2, 1, 1, 2);
  g->addWidget(SyncMaxDiffEdit, 2, 3);
  g->addWidget(SyncMaxDiffCombo, 2, 4);
  g->addWidget(SyncAdjustLabel, 3, 1, 1, 5);
  g->addWidget(SyncSingleStepBtn, 4, 1, 1, 5);
  g->addWidget(SyncSuccessiveBtn, 5, 1, 1, 5);
  g->addWidget(SyncSuccessiveAlwaysBtn, 6, 2, 1, 4);
  g->addWidget(SyncSuccessiveDiffBtn, 7, 2);
  g->addWidget(SyncSuccessiveDiffEdit, 7, 3);
  g->addWidget(SyncSuccessiveDiffCombo, 7, 4);
  g->addLayout(row({SyncMaxAdjustLabel, SyncMaxAdjustEdit, SyncMaxAdjustUnitLabel}), 8, 2, 1, 4);
  g->setRowStretch(9, 1);

  auto* v = new QVBoxLayout(SyncTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(SyncGroup);
}

void TKVPanelSettingsForm::createNotificationPage() {
  NotificationGroup = makeGroup(NotificationTab, "NotificationGroup", "Notification");
  QWidget* n = NotificationGroup;
  SuccessLabel = makeLabel(n, "SuccessLabel", "On successful clock update:");
  SuccessMessageBtn = makeCheck(n, "SuccessMessageBtn", "Show info message");
  SuccessEmailBtn = makeCheck(n, "SuccessEmailBtn", "Send email to:");
  SuccessEmailEdit = makeEdit(n, "SuccessEmailEdit");
  SuccessSoundBtn = makeCheck(n, "SuccessSoundBtn", "Play sound:");
  SuccessSoundEdit = makeEdit(n, "SuccessSoundEdit");
  SuccessPlayBtn = makeButton(n, "SuccessPlayBtn", "Play");
  SuccessSelectBtn = makeButton(n, "SuccessSelectBtn", "Select");
  ErrorLabel = makeLabel(n, "ErrorLabel", "If clock update failed:");
  ErrorMessageBtn = makeCheck(n, "ErrorMessageBtn", "Show info message");
  ErrorEmailBtn = makeCheck(n, "ErrorEmailBtn", "Send email to:");
  ErrorEmailEdit = makeEdit(n, "ErrorEmailEdit");
  ErrorSoundBtn = makeCheck(n, "ErrorSoundBtn", "Play sound:");
  ErrorSoundEdit = makeEdit(n, "ErrorSoundEdit");
  ErrorPlayBtn = makeButton(n, "ErrorPlayBtn", "Play");
  ErrorSelectBtn = makeButton(n, "ErrorSelectBtn", "Select");
  WarningBtn = makeCheck(n, "WarningBtn", "Show info when clock was not updated for");
  WarningEdit = makeSpin(n, "WarningEdit", 1, 99);
  WarningCombo = makeCombo(n, "WarningCombo", kLargeUnits);
  DiffBtn = makeCheck(n, "DiffBtn", "Show info when time difference is bigger than");
  DiffEdit = makeSpin(n, "DiffEdit", 1, 99);
  DiffCombo = makeCombo(n, "DiffCombo", kLargeUnits);
  // The Play and Select buttons stay narrow next to the edits.
  for (QPushButton* b : {SuccessPlayBtn, SuccessSelectBtn, ErrorPlayBtn, ErrorSelectBtn})
    b->setMaximumWidth(60);

  auto* g = new QGridLayout(n);
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(3);
  int r = 0;
  // The success and error sides are laid out alike, four rows each: the label, the message, the
  // e-mail with its edit, and the sound with its edit and buttons. Success takes rows 0 to 3 and
  // error rows 4 to 7; the warning and difference rows follow at 8 and 9, and row 10 takes the
  // stretch.
  for (auto side :
       {std::array<QWidget*, 8>{SuccessLabel, SuccessMessageBtn, SuccessEmailBtn, SuccessEmailEdit,
                                SuccessSoundBtn, SuccessSoundEdit, SuccessPlayBtn,
                                SuccessSelectBtn},
        std::array<QWidget*, 8>{ErrorLabel, ErrorMessageBtn, ErrorEmailBtn, ErrorEmailEdit,
                                ErrorSoundBtn, ErrorSoundEdit, ErrorPlayBtn, ErrorSelectBtn}}) {
    g->addWidget(side[0], r++, 0, 1, 5);
    g->addWidget(side[1], r++, 1, 1, 4);
    g->addWidget(side[2], r, 1);
    g->addWidget(side[3], r++, 2, 1, 3);
    g->addWidget(side[4], r, 1);
    g->addWidget(side[5], r, 2);
    g->addWidget(side[6], r, 3);
    g->addWidget(side[7], r++, 4);
  }
  g->addLayout(row({WarningBtn, WarningEdit, WarningCombo}), r++, 0, 1, 5);
  g->addLayout(row({DiffBtn, DiffEdit, DiffCombo}), r++, 0, 1, 5);
  g->setColumnStretch(2, 1);
  g->setRowStretch(r, 1);

  auto* v = new QVBoxLayout(NotificationTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NotificationGroup);
}

void TKVPanelSettingsForm::createLogPage() {
  LogGroup = makeGroup(LogTab, "LogGroup", "Event Log");
  QWidget* l = LogGroup;
  LogBtn = makeCheck(l, "LogBtn", "Enable event log");
  LogClientLabel = makeLabel(l, "LogClientLabel", "Client events:");
  LogClientErrorBtn = makeCheck(l, "LogClientErrorBtn", "Errors and information");
  LogClientRequestBtn = makeCheck(l, "LogClientRequestBtn", "Server requests");
  LogClientDetailBtn = makeCheck(l, "LogClientDetailBtn", "Protocol details");
  LogServerLabel = makeLabel(l, "LogServerLabel", "Server events:");
  LogServerErrorBtn = makeCheck(l, "LogServerErrorBtn", "Errors and information");
  LogServerRequestBtn = makeCheck(l, "LogServerRequestBtn", "Client requests");
  LogServerDetailBtn = makeCheck(l, "LogServerDetailBtn", "Protocol details");
  DeleteLogBtn = makeCheck(l, "DeleteLogBtn", "Delete event logs older than");
  DeleteLogEdit = makeSpin(l, "DeleteLogEdit", 1, 999);
  // 30 days until fillFromSettings sets the stored age.
  DeleteLogEdit->setValue(30);
  DeleteLogUnitLabel = makeLabel(l, "DeleteLogUnitLabel", "days");
  LogPathLabel = makeLabel(l, "LogPathLabel", "Log directory:");
  LogPathEdit = makeEdit(l, "LogPathEdit");
  LogPathBtn = makeButton(l, "LogPathBtn", "Select");

  auto* g = new QGridLayout(l);
  g->setColumnMinimumWidth(0, kIndent);
  g->setColumnMinimumWidth(1, kIndent);
  g->setVerticalSpacing(3);
  g->addWidget(LogBtn, 0, 0, 1, 4);
  g->addWidget(LogClientLabel, 1, 1, 1, 3);
  g->addWidget(LogClientErrorBtn, 2, 2, 1, 2);
  g->addWidget(LogClientRequestBtn, 3, 2, 1, 2);
  g->addWidget(LogClientDetailBtn, 4, 2, 1, 2);
  g->addWidget(LogServerLabel, 5, 1, 1, 3);
  g->addWidget(LogServerErrorBtn, 6, 2, 1, 2);
  g->addWidget(LogServerRequestBtn, 7, 2, 1, 2);
  g->addWidget(LogServerDetailBtn, 8, 2, 1, 2);
  g->addLayout(row({DeleteLogBtn, DeleteLogEdit, DeleteLogUnitLabel}), 9, 1, 1, 3);
  g->addWidget(LogPathLabel, 10, 1, 1, 3);
  auto* path = new QHBoxLayout;
  path->addWidget(LogPathEdit, 1);
  path->addWidget(LogPathBtn);
  g->addLayout(path, 11, 1, 1, 3);
  g->setColumnStretch(3, 1);
  g->setRowStretch(12, 1);

  auto* v = new QVBoxLayout(LogTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(LogGroup);
}

void TKVPanelSettingsForm::createEmailPage() {
  SmtpGroup = makeGroup(EmailTab, "SmtpGroup", "SMTP Server");
  QWidget* s = SmtpGroup;
  SmtpServerLabel = makeLabel(s, "SmtpServerLabel", "SMTP Server:");
  SmtpServerEdit = makeEdit(s, "SmtpServerEdit");
  SmtpPortLabel = makeLabel(s, "SmtpPortLabel", "Port:");
  SmtpPortEdit = makeEdit(s, "SmtpPortEdit");
  SmtpPortEdit->setMaximumWidth(70);
  SmtpLoginBtn = makeCheck(s, "SmtpLoginBtn", "Server requires authentication");
  SmtpLoginLabel = makeLabel(s, "SmtpLoginLabel", "Login name:");
  SmtpLoginEdit = makeEdit(s, "SmtpLoginEdit");
  SmtpPasswordLabel = makeLabel(s, "SmtpPasswordLabel", "Password:");
  SmtpPasswordEdit = makeEdit(s, "SmtpPasswordEdit", true);
  SmtpConfirmLabel = makeLabel(s, "SmtpConfirmLabel", "Confirm:");
  SmtpConfirmEdit = makeEdit(s, "SmtpConfirmEdit", true);
  auto* g = new QGridLayout(s);
  g->setColumnMinimumWidth(0, kIndent);
  g->setVerticalSpacing(4);
  g->addWidget(SmtpServerLabel, 0, 0, 1, 2);
  g->addWidget(SmtpServerEdit, 0, 2);
  g->addWidget(SmtpPortLabel, 0, 3);
  g->addWidget(SmtpPortEdit, 0, 4);
  g->addWidget(SmtpLoginBtn, 1, 0, 1, 5);
  g->addWidget(SmtpLoginLabel, 2, 1);
  g->addWidget(SmtpLoginEdit, 2, 2, 1, 3);
  g->addWidget(SmtpPasswordLabel, 3, 1);
  g->addWidget(SmtpPasswordEdit, 3, 2);
  g->addWidget(SmtpConfirmLabel, 3, 3);
  g->addWidget(SmtpConfirmEdit, 3, 4);
  g->setColumnStretch(2, 1);
  g->setColumnStretch(4, 1);

  EmailGroup = makeGroup(EmailTab, "EmailGroup", "E-Mail Settings");
  QWidget* e = EmailGroup;
  SmtpFromLabel = makeLabel(e, "SmtpFromLabel", "Originator address:");
  SmtpFromEdit = makeEdit(e, "SmtpFromEdit");
  SmtpSubjectLabel = makeLabel(e, "SmtpSubjectLabel", "Subject:");
  SmtpSubjectEdit = makeEdit(e, "SmtpSubjectEdit");
  SmtpSuccessLabel = makeLabel(e, "SmtpSuccessLabel", "Success template:");
  SmtpSuccessEdit = makeEdit(e, "SmtpSuccessEdit");
  SmtpSuccessBtn = makeButton(e, "SmtpSuccessBtn", "Select");
  SmtpErrorLabel = makeLabel(e, "SmtpErrorLabel", "Error template:");
  SmtpErrorEdit = makeEdit(e, "SmtpErrorEdit");
  SmtpErrorBtn = makeButton(e, "SmtpErrorBtn", "Select");
  auto* eg = new QGridLayout(e);
  eg->setVerticalSpacing(4);
  eg->addWidget(SmtpFromLabel, 0, 0);
  eg->addWidget(SmtpFromEdit, 0, 1, 1, 2);
  eg->addWidget(SmtpSubjectLabel, 1, 0);
  eg->addWidget(SmtpSubjectEdit, 1, 1, 1, 2);
  eg->addWidget(SmtpSuccessLabel, 2, 0);
  eg->addWidget(SmtpSuccessEdit, 2, 1);
  eg->addWidget(SmtpSuccessBtn, 2, 2);
  eg->addWidget(SmtpErrorLabel, 3, 0);
  eg->addWidget(SmtpErrorEdit, 3, 1);
  eg->addWidget(SmtpErrorBtn, 3, 2);
  eg->setColumnStretch(1, 1);

  auto* v = new QVBoxLayout(EmailTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(SmtpGroup);
  v->addWidget(EmailGroup);
  v->addStretch(1);
}

void TKVPanelSettingsForm::createServerPage() {
  ServerGroup = makeGroup(ServerTab, "ServerGroup", "Server Mode");
  QWidget* s = ServerGroup;
  timeModeGroup_ = new QButtonGroup(this);
  daytimeModeGroup_ = new QButtonGroup(this);
  daytimeZoneGroup_ = new QButtonGroup(this);
  ServerBtn = makeCheck(s, "ServerBtn", "Enable Server Mode");
  ServerSntpBtn = makeCheck(s, "ServerSntpBtn", "Simple Network Time Protocol (RFC2030)");
  ServerMulticastBtn = makeCheck(s, "ServerMulticastBtn", "Send time to multicast address every");
  // Seconds from 10 to 100000, in steps of 10.
  ServerMulticastEdit = makeSpin(s, "ServerMulticastEdit", 10, 100000, 10);
  ServerMulticastEdit->setMinimumWidth(75);
  ServerMulticastUnitLabel = makeLabel(s, "ServerMulticastUnitLabel", "sec.");
  ServerTimeBtn = makeCheck(s, "ServerTimeBtn", "Time Protocol (RFC868)");
  ServerTimeModeLabel = makeLabel(s, "ServerTimeModeLabel", "Socket mode:");
  ServerTimeTcpBtn = makeRadio(s, "ServerTimeTcpBtn", "TCP", timeModeGroup_);
  ServerTimeUdpBtn = makeRadio(s, "ServerTimeUdpBtn", "UDP", timeModeGroup_);
  ServerTimeBothBtn = makeRadio(s, "ServerTimeBothBtn", "TCP and UDP", timeModeGroup_);
  ServerDaytimeBtn = makeCheck(s, "ServerDaytimeBtn", "Daytime Protocol (RFC867)");
  ServerDaytimeModeLabel = makeLabel(s, "ServerDaytimeModeLabel", "Socket mode:");
  ServerDaytimeTcpBtn = makeRadio(s, "ServerDaytimeTcpBtn", "TCP", daytimeModeGroup_);
  ServerDaytimeUdpBtn = makeRadio(s, "ServerDaytimeUdpBtn", "UDP", daytimeModeGroup_);
  ServerDaytimeBothBtn = makeRadio(s, "ServerDaytimeBothBtn", "TCP and UDP", daytimeModeGroup_);
  ServerDaytimeAdjustLabel = makeLabel(s, "ServerDaytimeAdjustLabel", "Time adjustment:");
  ServerDaytimeUtcBtn = makeRadio(s, "ServerDaytimeUtcBtn", "Universal Time", daytimeZoneGroup_);
  ServerDaytimeLocalBtn = makeRadio(s, "ServerDaytimeLocalBtn", "Local time", daytimeZoneGroup_);
  ServerAddressLabel = makeLabel(s, "ServerAddressLabel", "IP address:");
  ServerAddressCombo = makeCombo(s, "ServerAddressCombo");
  ServerAddressCombo->setMinimumWidth(180);

  auto* g = new QGridLayout(s);
  g->setColumnMinimumWidth(0, kIndent);
  g->setColumnMinimumWidth(1, kIndent);
  g->setVerticalSpacing(4);
  g->addWidget(ServerBtn, 0, 0, 1, 3);
  g->addWidget(ServerSntpBtn, 1, 1, 1, 2);
  g->addLayout(row({ServerMulticastBtn, ServerMulticastEdit, ServerMulticastUnitLabel}), 2, 2);
  g->addWidget(ServerTimeBtn, 3, 1, 1, 2);
  g->addLayout(row({ServerTimeModeLabel, ServerTimeTcpBtn, ServerTimeUdpBtn, ServerTimeBothBtn}), 4,
               2);
  g->addWidget(ServerDaytimeBtn, 5, 1, 1, 2);
  g->addLayout(
      row({ServerDaytimeModeLabel, ServerDaytimeTcpBtn, ServerDaytimeUdpBtn, ServerDaytimeBothBtn}),
      6, 2);
  g->addLayout(row({ServerDaytimeAdjustLabel, ServerDaytimeUtcBtn, ServerDaytimeLocalBtn}), 7, 2);
  g->addLayout(row({ServerAddressLabel, ServerAddressCombo}), 8, 1, 1, 2);
  g->setColumnStretch(2, 1);
  g->setRowStretch(9, 1);

  auto* v = new QVBoxLayout(ServerTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(ServerGroup);
}

void TKVPanelSettingsForm::connectHandlers() {
  // The page follows the bar's current item, whether moved by mouse or keyboard; an invalid index
  // changes nothing.
  connect(ButtonsBar->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) ButtonsBarClick(current.row());
          });
  // OK and Cancel go through done, which this class overrides, so both pass FormCloseQuery before
  // the dialog closes.
  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ApplyBtn, &QPushButton::clicked, this, [this] { ApplyBtnClick(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });

  // Every control outside the Tray Clock page reports its changes to EditChanged; those of
  // that page go through the preview first.
  auto ours = [this](QWidget* w) {
    // Only the form's own named controls pass. window() differs for widgets inside its child
    // dialogs, the qt_ prefix marks widgets Qt makes inside others, and the Tray Clock page is
    // connected separately below.
    return w->window() == this && !w->objectName().isEmpty() &&
           !w->objectName().startsWith(QLatin1String("qt_")) && !TrayTab->isAncestorOf(w);
  };
  for (QAbstractButton* b : findChildren<QAbstractButton*>()) {
    // Push buttons are left out: they act when clicked and hold no setting.
    if (!ours(b) || qobject_cast<QPushButton*>(b)) continue;
    // toggled also fires on unchecking, so in a radio group both buttons that change report.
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
    // textChanged also fires for setText; while FormShow fills the form, Updating keeps
    // EditChanged from acting on it.
    connect(e, &QLineEdit::textChanged, this, [this, e] { EditChanged(e); });
  }

  connect(ScheduleDailyEditButton, &QAction::triggered, this,
          [this] { ScheduleDailyEditButtonClick(); });
  connect(TimePopup, &QMenu::triggered, this, [this](QAction* a) { TimePopupClick(a); });

  // Tray Clock page.
  connect(TrayClockLayoutCombo, &QComboBox::currentIndexChanged, this,
          [this] { TrayClockChange(); });
  for (QSpinBox* s : {TrayClockSizeEdit, TrayClockWidthEdit})
    connect(s, &QSpinBox::valueChanged, this, [this] { TrayClockChange(); });
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           TrayClockNoBorderBtn, TrayClockBorderColorBtn, TrayClockTransparentBtn,
           TrayClockBackgroundColorBtn, TrayClockBoldBtn, TrayClockDateBtn, TrayClockSecondsBtn,
           TrayClockWeekdayBtn})
    connect(b, &QAbstractButton::toggled, this, [this] { TrayClockChange(); });
  connect(TraySkinList, &QListWidget::currentRowChanged, this, [this] { TrayClockChange(); });
  connect(TrayClockTextColorPanel, &TKVColorPanel::Clicked, this,
          [this] { TrayClockTextColorPanelClick(); });
  connect(TrayClockBackgroundColorPanel, &TKVColorPanel::Clicked, this,
          [this] { TrayClockBackgroundColorPanelClick(); });
  connect(TrayClockBorderColorPanel, &TKVColorPanel::Clicked, this,
          [this] { TrayClockBorderColorPanelClick(); });
  connect(PreviewTimer, &QTimer::timeout, this, [this] { PreviewTimerTimer(); });

  // Time-source list and pickers.
  connect(HostList, &QTreeWidget::itemSelectionChanged, this, [this] { HostListSelectItem(); });
  connect(AddHostBtn, &QPushButton::clicked, this, [this] { AddHostBtnClick(); });
  connect(RemoveHostBtn, &QPushButton::clicked, this, [this] { RemoveHostBtnClick(); });
  connect(HostUpBtn, &QPushButton::clicked, this, [this] { HostUpBtnClick(); });
  connect(HostDownBtn, &QPushButton::clicked, this, [this] { HostDownBtnClick(); });
  connect(SuccessSelectBtn, &QPushButton::clicked, this, [this] { SuccessSelectBtnClick(); });
  connect(ErrorSelectBtn, &QPushButton::clicked, this, [this] { ErrorSelectBtnClick(); });
  connect(SuccessPlayBtn, &QPushButton::clicked, this, [this] { SuccessPlayBtnClick(); });
  connect(ErrorPlayBtn, &QPushButton::clicked, this, [this] { ErrorPlayBtnClick(); });
  connect(LogPathBtn, &QPushButton::clicked, this, [this] { LogPathBtnClick(); });
  connect(SmtpSuccessBtn, &QPushButton::clicked, this, [this] { SmtpSuccessBtnClick(); });
  connect(SmtpErrorBtn, &QPushButton::clicked, this, [this] { SmtpErrorBtnClick(); });

  Language->OnLanguageChanged = [this](QObject* sender) { LanguageLanguageChanged(sender); };
}

// ---------------------------------------------------------------------------------------------
// Pages and loading

void TKVPanelSettingsForm::FormCreate() {
  // Pages are chosen from the page bar only.
  PageControl->tabBar()->hide();
  // Document mode drops the tab widget's frame, so the page meets the bar directly.
  PageControl->setDocumentMode(true);
  // The preview timer starts when the form is created, before any showing.
  PreviewTimer->start();
}

void TKVPanelSettingsForm::ButtonsBarClick(int itemIndex) {
  // Indexes outside the pages are ignored.
  if (itemIndex >= 0 && itemIndex < PageControl->count()) PageControl->setCurrentIndex(itemIndex);
}

void TKVPanelSettingsForm::showPage(int index) {
  PageControl->setCurrentIndex(index);
  // Selecting the bar item also fires currentChanged, which sets the same page again, so the bar
  // and the page stay in step for a page chosen in code.
  ButtonsBar->setCurrentIndex(ButtonsBarItems->index(index, 0));
}

void TKVPanelSettingsForm::showEvent(QShowEvent* event) {
  // FormShow runs before the base class handles the show, so the page, size and values are in
  // place when the dialog appears.
  FormShow();
  QDialog::showEvent(event);
}

void TKVPanelSettingsForm::fitToGeneralPage() {
  // The dialog keeps 10 pixels of room right of the startup group and 5 below the schedule
  // group, whatever the fonts and the skin make of the design; no page is squeezed for it.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Activating the layouts gives the pages and groups their current geometry before they are
  // measured.
  if (layout()) layout()->activate();
  if (GeneralTab->layout()) GeneralTab->layout()->activate();
  // dw and dh are the room beyond the margins kept; the dialog shrinks by them, or grows when they
  // are negative. Example: a general page 420 wide with a startup group 380 wide gives dw = 30, so
  // a dialog 579 wide becomes 549.
  const int dw = GeneralTab->width() - StartupGroup->width() - 10;
  const int dh = GeneralTab->height() - (ScheduleGroup->y() + ScheduleGroup->height()) - 5;
  QSize size(width() - dw, height() - dh);
  // Never smaller than the layouts need, so every page still fits.
  setFixedSize(size.expandedTo(minimumSizeHint()));
}

void TKVPanelSettingsForm::FormShow() {
  // Updating holds back EditChanged while every control is refilled, since each setChecked,
  // setValue and setText below emits a change.
  Updating = true;
  // OpenTrayConfig opens the dialog on the Tray Clock page, page 1; otherwise it opens on General.
  showPage(OpenTrayConfig ? 1 : 0);
  fitToGeneralPage();

  ServerAddressCombo->clear();
  // Entry 0 stands for all addresses: fillFromSettings selects it for an empty stored address, and
  // storeToSettings stores it as empty.
  ServerAddressCombo->addItem(QStringLiteral("- ") + Text("ALL_ADDRESSES") + QStringLiteral(" -"));
  if (OnLocalAddresses) ServerAddressCombo->addItems(OnLocalAddresses());
  // The profiles are loaded before fillFromSettings looks the stored one up in the combo.
  LoadDialupProfiles();

  // Without Settings the controls keep what they showed before, and ApplyBtnClick stores nothing.
  if (Settings) {
    // The dialog has no controls for the view flags, and storeToSettings clears every flag: this
    // copy is what it puts back.
    for (size_t i = 0; i < ViewFlags.size(); ++i)
      SavedViewFlags[i] = Settings->Flags.test(ViewFlags[i]);
    fillFromSettings();
  }

  // With Updating off, TrayClockChange brings the preview up to date. The tray-changed mark and
  // Apply are cleared afterwards, so filling the form does not count as a change.
  Updating = false;
  TrayClockChange();
  TrayClockChanged = false;
  ApplyBtn->setEnabled(false);
  ButtonsBar->setFocus();
}

// Copies the stored values into the controls. Flags set the check boxes and, through setRadio,
// both radios of each pair. A value that is 0 or not found leaves its control at a default.
void TKVPanelSettingsForm::fillFromSettings() {
  const TAKelvaneSettings& s = *Settings;
  const TAKelvaneFlags& f = s.Flags;

  // General.
  AutoStartBtn->setChecked(f.test(fAutoStart));
  // Start in tray mode shows checked only together with start on startup.
  AutoStartTrayBtn->setChecked(f.test(fAutoStart) && f.test(fAutoStartTray));
  AutoStartTrayClockBtn->setChecked(f.test(fAutoStartTrayClock));

  // Synchronization.
  SyncClockBtn->setChecked(f.test(fSyncClock));
  // Both radios of a pair are set, so a group shows exactly the stored choice, whatever it showed
  // before.
  setRadio(SyncSingleStepBtn, !f.test(fSyncApprox));
  setRadio(SyncSuccessiveBtn, f.test(fSyncApprox));
  setRadio(SyncSuccessiveAlwaysBtn, f.test(fSyncApproxAlways));
  setRadio(SyncSuccessiveDiffBtn, !f.test(fSyncApproxAlways));
  // A stored 0 means the threshold is off, and the edit keeps its last value. Example: 1500 is no
  // whole number of seconds, so it shows as 1500 milliseconds.
  SyncMinDiffBtn->setChecked(s.SyncMinDiff > 0);
  if (SyncMinDiffBtn->isChecked())
    showUnitValue(SyncMinDiffEdit, SyncMinDiffCombo, s.SyncMinDiff, true);
  SyncMaxDiffBtn->setChecked(s.SyncMaxDiff > 0);
  if (SyncMaxDiffBtn->isChecked())
    showUnitValue(SyncMaxDiffEdit, SyncMaxDiffCombo, s.SyncMaxDiff, true);
  // The unit is reset first, so a threshold left unfilled shows milliseconds.
  SyncSuccessiveDiffCombo->setCurrentIndex(0);
  if (SyncSuccessiveBtn->isChecked() && SyncSuccessiveDiffBtn->isChecked())
    showUnitValue(SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo, s.SyncApproxDiff, true);
  // The largest adjustment per second is filled only when successive approximation is chosen.
  if (SyncSuccessiveBtn->isChecked()) SyncMaxAdjustEdit->setValue(s.SyncApproxMax);

  // Schedule.
  ScheduleStartupBtn->setChecked(f.test(fScheduleStartup));
  ScheduleDelayBtn->setChecked(f.test(fScheduleStartupDelay));
  ScheduleAutoBtn->setChecked(f.test(fScheduleAuto));
  SchedulePeriodicBtn->setChecked(f.test(fSchedulePeriodic));
  setRadio(ScheduleIntervalBtn, !f.test(fScheduleDaily));
  setRadio(ScheduleDailyBtn, f.test(fScheduleDaily));
  // Defaults first, so a delay, interval or daily time from an earlier showing never stays in a
  // field the settings do not fill.
  ScheduleDelayEdit->setValue(1);
  ScheduleDelayCombo->setCurrentIndex(0);
  ScheduleIntervalEdit->setValue(1);
  ScheduleIntervalCombo->setCurrentIndex(0);
  ScheduleDailyEdit->setText(QStringLiteral("12:00"));
  // The delay is shown only with both startup options on.
  if (ScheduleStartupBtn->isChecked() && ScheduleDelayBtn->isChecked())
    showUnitValue(ScheduleDelayEdit, ScheduleDelayCombo, s.ScheduleDelay, false);
  if (ScheduleIntervalBtn->isChecked()) {
    showUnitValue(ScheduleIntervalEdit, ScheduleIntervalCombo, s.ScheduleInterval, false);
  } else {
    // ScheduleTime is a fraction of a day (see GetScheduleTime); converting it through Unix
    // milliseconds to date parts gives its hour and minute.
    const platform::DateTimeParts t =
        platform::unixMsToParts(platform::dateTimeToUnixMs(s.ScheduleTime));
    ScheduleDailyEdit->setText(QStringLiteral("%1:%2")
                                   .arg(t.hour, 2, 10, QLatin1Char('0'))
                                   .arg(t.minute, 2, 10, QLatin1Char('0')));
  }

  // Time source.
  setRadio(UnicastBtn, !f.test(fClientAnycast) && !f.test(fClientMulticast));
  setRadio(AnycastBtn, f.test(fClientAnycast));
  setRadio(MulticastBtn, f.test(fClientMulticast));
  HostList->clear();
  // Each stored line is host=protocol index. A line without = is skipped, and an unreadable index
  // becomes 0. An index the table lacks still keeps its number in the row. Example: host=3 gives a
  // row named host, with the name and picture of the entry whose index is 3.
  for (const std::string& line : s.HostList) {
    const QString text = fromStd(line);
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0) continue;
    int index = 0;
    if (!ReadDecimal(text.mid(eq + 1), index)) index = 0;
    const TKVSourceProtocol* p = sourceProtocol(index);
    addHostRow(HostList->topLevelItemCount(), p ? ListImage(p->image) : QIcon(), text.left(eq),
               p ? QString::fromLatin1(p->name) : QString(), index);
  }

  // Network.
  setRadio(LanBtn, !f.test(fDialup));
  setRadio(DialupBtn, f.test(fDialup));
  ConnectBtn->setChecked(f.test(fDialupConnect));
  {
    const int i = ProfileCombo->findText(fromStd(s.DialupProfile), Qt::MatchExactly);
    // A stored profile that is not listed selects the first profile, and an empty combo selects
    // nothing; a match at index 0 also lands on 0.
    ProfileCombo->setCurrentIndex(i > 0 ? i : (ProfileCombo->count() > 0 ? 0 : -1));
  }
  LoginEdit->setText(fromStd(s.DialupLogin));
  PasswordEdit->setText(fromStd(s.DialupPassword));
  // The confirm edit gets the same password, so an unchanged form passes CheckControls.
  ConfirmEdit->setText(fromStd(s.DialupPassword));
  HangupBtn->setChecked(f.test(fDialupHangup));
  // The proxy shows as used only when an address is stored.
  ProxyBtn->setChecked(f.test(fProxyMode) && !s.ProxyAddr.empty());
  ProxyAddressEdit->setText(fromStd(s.ProxyAddr));
  // A port below 1 shows as 1080.
  ProxyPortEdit->setText(s.ProxyPort < 1 ? QStringLiteral("1080") : QString::number(s.ProxyPort));
  ProxyLoginEdit->setText(fromStd(s.ProxyLogin));
  ProxyPassEdit->setText(fromStd(s.ProxyPassword));
  ProxyConfirmEdit->setText(fromStd(s.ProxyPassword));

  // Notification.
  SuccessMessageBtn->setChecked(f.test(fSuccessMessage));
  // A sound or e-mail option shows checked only when a file or address is stored; the text is
  // shown either way.
  SuccessSoundBtn->setChecked(f.test(fSuccessSound) && !s.SuccessSound.empty());
  SuccessSoundEdit->setText(fromStd(s.SuccessSound));
  SuccessEmailBtn->setChecked(f.test(fSuccessEmail) && !s.SuccessEmail.empty());
  SuccessEmailEdit->setText(fromStd(s.SuccessEmail));
  ErrorMessageBtn->setChecked(f.test(fErrorMessage));
  ErrorSoundBtn->setChecked(f.test(fErrorSound) && !s.ErrorSound.empty());
  ErrorSoundEdit->setText(fromStd(s.ErrorSound));
  ErrorEmailBtn->setChecked(f.test(fErrorEmail) && !s.ErrorEmail.empty());
  ErrorEmailEdit->setText(fromStd(s.ErrorEmail));
  WarningBtn->setChecked(f.test(fWarningMessage));
  DiffBtn->setChecked(f.test(fDiffWarning));
  // The units are reset to the first, so an option that is off shows minutes.
  WarningCombo->setCurrentIndex(0);
  DiffCombo->setCurrentIndex(0);
  if (WarningBtn->isChecked()) showUnitValue(WarningEdit, WarningCombo, s.WarningTime, false);
  if (DiffBtn->isChecked()) showUnitValue(DiffEdit, DiffCombo, s.MaxDiffTime, false);

  // Event log.
  LogBtn->setChecked(f.test(fLogMode));
  LogClientErrorBtn->setChecked(f.test(fLogClientError));
  LogClientRequestBtn->setChecked(f.test(fLogClientRequest));
  LogClientDetailBtn->setChecked(f.test(fLogClientDetail));
  LogServerErrorBtn->setChecked(f.test(fLogServerError));
  LogServerRequestBtn->setChecked(f.test(fLogServerRequest));
  LogServerDetailBtn->setChecked(f.test(fLogServerDetail));
  // With no stored log folder, the Log folder beside the program is shown.
  LogPathEdit->setText(s.LogPath.empty() ? fromStd(platform::programDir() + "/Log")
                                         : fromStd(s.LogPath));
  // A MaxLogTime of 0 or less means no deleting, and the edit then shows 30 days.
  DeleteLogBtn->setChecked(s.MaxLogTime > 0);
  DeleteLogEdit->setValue(s.MaxLogTime < 1 ? 30 : s.MaxLogTime);

  // Server mode.
  ServerBtn->setChecked(f.test(fServerMode));
  ServerSntpBtn->setChecked(f.test(fServerSntp));
  // Multicast shows checked only together with SNTP.
  ServerMulticastBtn->setChecked(f.test(fServerSntp) && f.test(fServerMulticast));
  ServerMulticastEdit->setValue(s.MulticastInterval);
  {
    // Two stored flags map onto three radios: TCP alone, UDP alone, or both. With neither flag
    // set, the check box is off and no radio stays checked.
    const bool t = f.test(fServerTimeTcp), u = f.test(fServerTimeUdp);
    ServerTimeBtn->setChecked(t || u);
    setRadio(ServerTimeTcpBtn, t && !u);
    setRadio(ServerTimeUdpBtn, u && !t);
    setRadio(ServerTimeBothBtn, t && u);
  }
  {
    const bool t = f.test(fServerDaytimeTcp), u = f.test(fServerDaytimeUdp);
    ServerDaytimeBtn->setChecked(t || u);
    setRadio(ServerDaytimeTcpBtn, t && !u);
    setRadio(ServerDaytimeUdpBtn, u && !t);
    setRadio(ServerDaytimeBothBtn, t && u);
  }
  setRadio(ServerDaytimeUtcBtn, !f.test(fServerDaytimeLcl));
  setRadio(ServerDaytimeLocalBtn, f.test(fServerDaytimeLcl));
  {
    // An empty address, or one not among the addresses listed, selects entry 0, all addresses.
    const int i = s.ServerAddr.empty()
                      ? -1
                      : ServerAddressCombo->findText(fromStd(s.ServerAddr), Qt::MatchExactly);
    ServerAddressCombo->setCurrentIndex(i >= 0 ? i : 0);
  }

  // Tray clock.
  if (f.test(fTrayEnabled)) {
    // An ID below 1 means custom settings; otherwise the layout is a predefined one, whose row is
    // found by the ID's text.
    if (s.TraySkinID < 1) {
      TrayClockLayoutCombo->setCurrentIndex(2);
    } else {
      TrayClockLayoutCombo->setCurrentIndex(1);
      const auto found = TraySkinList->findItems(QString::number(s.TraySkinID), Qt::MatchExactly);
      TraySkinList->setCurrentRow(found.isEmpty() ? -1 : TraySkinList->row(found.first()));
    }
    // With no row found, or with custom settings, row 2 is selected, so the list has a current
    // layout when the user turns to a predefined one.
    if (TraySkinList->currentRow() < 0) TraySkinList->setCurrentRow(2);
  } else {
    // A disabled tray clock leaves the list's selection as it was.
    TrayClockLayoutCombo->setCurrentIndex(0);
  }
  TrayClockBoldBtn->setChecked(f.test(fTrayBold));
  TrayClockSizeEdit->setValue(s.TrayTextSize);
  // The swatches get the stored colours whatever border and background choices are stored.
  TrayClockTextColorPanel->SetColor(ColorFromTColor(s.TrayTextColor));
  setRadio(TrayClockTransparentBtn, f.test(fTrayTransparent));
  setRadio(TrayClockBackgroundColorBtn, !f.test(fTrayTransparent));
  TrayClockBackgroundColorPanel->SetColor(ColorFromTColor(s.TrayBgColor));
  setRadio(TrayClockNoBorderBtn, f.test(fTrayNoBorder));
  setRadio(TrayClockBorderColorBtn, !f.test(fTrayNoBorder));
  TrayClockBorderColorPanel->SetColor(ColorFromTColor(s.TrayBorderColor));
  TrayClockWidthEdit->setValue(s.TrayBorderSize);
  TrayClockSecondsBtn->setChecked(f.test(fTraySeconds));
  TrayClockDateBtn->setChecked(f.test(fTrayDate));
  TrayClockWeekdayBtn->setChecked(f.test(fTrayWeekday));

  // E-mail.
  SmtpServerEdit->setText(fromStd(s.SmtpServer));
  SmtpPortEdit->setText(QString::number(s.SmtpPort));
  SmtpLoginBtn->setChecked(f.test(fSmtpAuth));
  // Login and password are filled only with authentication on; otherwise the edits keep what they
  // showed.
  if (SmtpLoginBtn->isChecked()) {
    SmtpLoginEdit->setText(fromStd(s.SmtpLogin));
    SmtpPasswordEdit->setText(fromStd(s.SmtpPassword));
    SmtpConfirmEdit->setText(fromStd(s.SmtpPassword));
  }
  SmtpFromEdit->setText(fromStd(s.SmtpFrom));
  SmtpSubjectEdit->setText(fromStd(s.SmtpSubject));
  SmtpSuccessEdit->setText(fromStd(s.SmtpSuccessTemplate));
  SmtpErrorEdit->setText(fromStd(s.SmtpErrorTemplate));
}

// Brings every control's enabled state in line with the options it depends on; since it runs for
// every change, it also enables Apply.
void TKVPanelSettingsForm::EditChanged(QObject*) {
  // Setting states here emits further changes (DialupBtn and ProxyBtn may be unchecked below).
  // Updating makes those calls return at once, and it also holds the method back while FormShow
  // fills the form.
  if (Updating) return;
  Updating = true;
  auto enable = [](std::initializer_list<QWidget*> widgets, bool on) {
    for (QWidget* w : widgets) w->setEnabled(on);
  };

  // Synchronization: the thresholds and the adjustment choice need the clock option, the
  // successive options also need successive approximation, and each edit needs its own check box.
  const bool sync = SyncClockBtn->isChecked();
  const bool successive = sync && SyncSuccessiveBtn->isChecked();
  enable({SyncMinDiffBtn, SyncMaxDiffBtn, SyncAdjustLabel, SyncSingleStepBtn, SyncSuccessiveBtn},
         sync);
  enable({SyncMinDiffEdit, SyncMinDiffCombo}, sync && SyncMinDiffBtn->isChecked());
  enable({SyncMaxDiffEdit, SyncMaxDiffCombo}, sync && SyncMaxDiffBtn->isChecked());
  enable({SyncSuccessiveAlwaysBtn, SyncSuccessiveDiffBtn, SyncMaxAdjustLabel, SyncMaxAdjustEdit,
          SyncMaxAdjustUnitLabel},
         successive);
  enable({SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo},
         successive && SyncSuccessiveDiffBtn->isChecked());

  enable({AutoStartTrayBtn}, AutoStartBtn->isChecked());
  enable({ScheduleDelayBtn}, ScheduleStartupBtn->isChecked());
  enable({ScheduleDelayEdit, ScheduleDelayCombo},
         ScheduleStartupBtn->isChecked() && ScheduleDelayBtn->isChecked());
  const bool periodic = SchedulePeriodicBtn->isChecked();
  enable({ScheduleIntervalBtn, ScheduleDailyBtn}, periodic);
  enable({ScheduleIntervalEdit, ScheduleIntervalCombo},
         periodic && ScheduleIntervalBtn->isChecked());
  enable({ScheduleDailyEdit}, periodic && ScheduleDailyBtn->isChecked());

  // These have no condition here and are enabled on every call.
  enable({AnycastBtn, MulticastBtn, ServerBtn, TrayClockLayoutCombo, TraySkinList, TrayClockDateBtn,
          TrayClockWeekdayBtn, TrayClockSecondsBtn},
         true);

  const bool unicast = UnicastBtn->isChecked();
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  const int rows = HostList->topLevelItemCount();
  enable({HostListLabel, HostList, AddHostBtn}, unicast);
  enable({RemoveHostBtn}, unicast && !selected.isEmpty());
  // The row index is taken only for a single selected row, -1 otherwise. Example: with three rows
  // and row 2 selected, Up is enabled but not Down; with two rows selected, neither is.
  const int one = selected.size() == 1 ? HostList->indexOfTopLevelItem(selected.first()) : -1;
  enable({HostUpBtn}, unicast && one > 0);
  enable({HostDownBtn}, unicast && one >= 0 && one < rows - 1);

  // Dial-up needs at least one profile and unicast, and is unchecked without them; its fields
  // follow the button's state.
  const bool dialupPossible = ProfileCombo->count() > 0 && unicast;
  DialupBtn->setEnabled(dialupPossible);
  if (!dialupPossible) setRadio(DialupBtn, false);
  enable({ProfileLabel, ProfileCombo, LoginLabel, LoginEdit, PasswordLabel, PasswordEdit,
          ConfirmLabel, ConfirmEdit, ConnectBtn, HangupBtn},
         DialupBtn->isChecked());
  // The proxy also applies only to unicast, and is unchecked otherwise.
  ProxyBtn->setEnabled(unicast);
  if (!unicast) ProxyBtn->setChecked(false);
  enable({ProxyAddressLabel, ProxyAddressEdit, ProxyPortLabel, ProxyPortEdit, ProxyLoginLabel,
          ProxyLoginEdit, ProxyPassLabel, ProxyPassEdit, ProxyConfirmLabel, ProxyConfirmEdit},
         ProxyBtn->isChecked());

  enable({SuccessEmailEdit}, SuccessEmailBtn->isChecked());
  enable({ErrorEmailEdit}, ErrorEmailBtn->isChecked());
  enable({SuccessSoundEdit, SuccessSelectBtn}, SuccessSoundBtn->isChecked());
  enable({ErrorSoundEdit, ErrorSelectBtn}, ErrorSoundBtn->isChecked());
  // Play needs both its sound option and a file name in the edit.
  enable({SuccessPlayBtn}, SuccessSoundBtn->isChecked() && !SuccessSoundEdit->text().isEmpty());
  enable({ErrorPlayBtn}, ErrorSoundBtn->isChecked() && !ErrorSoundEdit->text().isEmpty());
  enable({WarningEdit, WarningCombo}, WarningBtn->isChecked());
  enable({DiffEdit, DiffCombo}, DiffBtn->isChecked());

  const bool log = LogBtn->isChecked();
  const bool server = ServerBtn->isChecked();
  enable({LogClientLabel, LogClientErrorBtn, LogClientRequestBtn, LogClientDetailBtn, LogPathLabel,
          LogPathEdit, LogPathBtn, DeleteLogBtn},
         log);
  // Server events can be chosen only with server mode on as well.
  enable({LogServerLabel, LogServerErrorBtn, LogServerRequestBtn, LogServerDetailBtn},
         log && server);
  enable({DeleteLogEdit, DeleteLogUnitLabel}, log && DeleteLogBtn->isChecked());

  enable({ServerSntpBtn, ServerTimeBtn, ServerDaytimeBtn, ServerAddressLabel, ServerAddressCombo},
         server);
  enable({ServerMulticastBtn}, server && ServerSntpBtn->isChecked());
  enable({ServerMulticastEdit, ServerMulticastUnitLabel},
         server && ServerSntpBtn->isChecked() && ServerMulticastBtn->isChecked());
  enable({ServerTimeModeLabel, ServerTimeTcpBtn, ServerTimeUdpBtn, ServerTimeBothBtn},
         server && ServerTimeBtn->isChecked());
  enable({ServerDaytimeModeLabel, ServerDaytimeTcpBtn, ServerDaytimeUdpBtn, ServerDaytimeBothBtn,
          ServerDaytimeAdjustLabel, ServerDaytimeUtcBtn, ServerDaytimeLocalBtn},
         server && ServerDaytimeBtn->isChecked());

  enable({TrayClockBackgroundColorPanel}, TrayClockBackgroundColorBtn->isChecked());
  enable({TrayClockBorderColorPanel, TrayClockWidthLabel, TrayClockWidthEdit},
         TrayClockBorderColorBtn->isChecked());
  enable({SmtpLoginLabel, SmtpLoginEdit, SmtpPasswordLabel, SmtpPasswordEdit, SmtpConfirmLabel,
          SmtpConfirmEdit},
         SmtpLoginBtn->isChecked());
  // Every call enables Apply, even one caused by a new selection in the host list, except for
  // unicast with an empty host list, where Apply is disabled.
  ApplyBtn->setEnabled(!(unicast && rows == 0));

  const int layout = TrayClockLayoutCombo->currentIndex();
  // The layout list shows for no clock and for a predefined layout; the custom panel shows only
  // for custom settings.
  TrayClockSkinPanel->setVisible(layout < 2);
  TrayClockCustomPanel->setVisible(layout == 2);

  Updating = false;
}

// ---------------------------------------------------------------------------------------------
// Checking and saving

const char* TKVPanelSettingsForm::CheckControls() const {
  // The first failing check wins and its string-table key is returned; a password pair is compared
  // only when its section is in use.
  if (DialupBtn->isChecked() && PasswordEdit->text() != ConfirmEdit->text())
    return "SAVE_PASSDIFFERENT";
  if (ProxyBtn->isChecked() && ProxyPassEdit->text() != ProxyConfirmEdit->text())
    return "SAVE_PROXYPASSDIFFERENT";
  if (SmtpLoginBtn->isChecked() && SmtpPasswordEdit->text() != SmtpConfirmEdit->text())
    return "SAVE_SMTPPASSDIFFERENT";
  // An e-mail notification needs an SMTP server, whether or not its address edit holds anything.
  if ((SuccessEmailBtn->isChecked() || ErrorEmailBtn->isChecked()) &&
      SmtpServerEdit->text().isEmpty())
    return "SAVE_SMTPREQUIRED";
  return nullptr;
}

void TKVPanelSettingsForm::showCheckFailure(const char* key) {
  QMessageBox box(QMessageBox::Warning, Text("SAVE_CAPTION"), Text(key), QMessageBox::Ok, this);
  // Plain text, so a translated message is never taken for markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void TKVPanelSettingsForm::done(int result) {
  // OK, Cancel, Escape and the window's close button all end in done, where FormCloseQuery may
  // keep the dialog open.
  bool canClose = true;
  FormCloseQuery(result, canClose);
  if (canClose) QDialog::done(result);
}

void TKVPanelSettingsForm::FormCloseQuery(int modalResult, bool& canClose) {
  canClose = true;
  // Any other result closes without asking or saving.
  if (modalResult != QDialog::Accepted && modalResult != QDialog::Rejected) return;
  if (modalResult == QDialog::Rejected) {
    // Cancel with Apply disabled has nothing unsaved and closes. Otherwise, Yes goes on to check
    // and save, No closes without saving, and Cancel or Escape keeps the dialog open.
    if (!ApplyBtn->isEnabled()) return;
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
  // OK, or Yes after Cancel, saves only controls that pass the checks; a failure shows why and
  // keeps the dialog open.
  if (const char* key = CheckControls()) {
    showCheckFailure(key);
    canClose = false;
    return;
  }
  // A save that did not happen keeps the dialog open, so nothing looks stored that is not.
  if (!ApplyBtnClick()) canClose = false;
}

// Checks the controls, stores them into Settings and has OnApplySettings save them; the answer is
// true only when that save reports success.
bool TKVPanelSettingsForm::ApplyBtnClick() {
  if (const char* key = CheckControls()) {
    showCheckFailure(key);
    return false;
  }
  // Without Settings nothing can be stored, and the answer is false.
  if (!Settings) return false;
  // The controls go into Settings before the save, so Settings holds them even when the save
  // fails.
  storeToSettings();

  bool saved = false;
  try {
    // A missing handler counts as not saved; a handler that throws has its message shown.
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
  // The tray clock is told only after a successful save, and only when its page changed.
  if (TrayClockChanged && OnUpdateTrayClock) OnUpdateTrayClock(this);
  ApplyBtn->setEnabled(false);
  TrayClockChanged = false;
  return true;
}

// Writes the controls back into Settings, the inverse of fillFromSettings.
void TKVPanelSettingsForm::storeToSettings() {
  TAKelvaneSettings& s = *Settings;
  TAKelvaneFlags& f = s.Flags;

  // All flags are rebuilt from the controls: a flag not set below ends up cleared, except the view
  // flags put back from FormShow's copy. A value whose control is not in use keeps what Settings
  // held.
  f.reset();
  for (size_t i = 0; i < ViewFlags.size(); ++i)
    if (SavedViewFlags[i]) f.set(ViewFlags[i]);

  // General.
  if (AutoStartBtn->isChecked()) {
    f.set(fAutoStart);
    if (AutoStartTrayBtn->isChecked()) f.set(fAutoStartTray);
  }
  if (AutoStartTrayClockBtn->isChecked()) f.set(fAutoStartTrayClock);

  // Synchronization.
  s.SyncMinDiff = 0;
  s.SyncMaxDiff = 0;
  if (SyncClockBtn->isChecked()) {
    f.set(fSyncClock);
    if (SyncMinDiffBtn->isChecked())
      s.SyncMinDiff = storedUnitValue(SyncMinDiffEdit, SyncMinDiffCombo, true);
    if (SyncMaxDiffBtn->isChecked())
      s.SyncMaxDiff = storedUnitValue(SyncMaxDiffEdit, SyncMaxDiffCombo, true);
    if (SyncSuccessiveBtn->isChecked()) {
      f.set(fSyncApprox);
      // With Always, SyncApproxDiff keeps its stored value.
      if (SyncSuccessiveAlwaysBtn->isChecked())
        f.set(fSyncApproxAlways);
      else
        s.SyncApproxDiff = storedUnitValue(SyncSuccessiveDiffEdit, SyncSuccessiveDiffCombo, true);
      s.SyncApproxMax = SyncMaxAdjustEdit->value();
    }
  }

  // Schedule.
  f.set(fScheduleStartup, ScheduleStartupBtn->isChecked());
  f.set(fScheduleAuto, ScheduleAutoBtn->isChecked());
  f.set(fSchedulePeriodic, SchedulePeriodicBtn->isChecked());
  f.set(fScheduleDaily, ScheduleDailyBtn->isChecked());
  // The delay is stored only with both startup options on; otherwise the stored delay is kept.
  if (ScheduleStartupBtn->isChecked() && ScheduleDelayBtn->isChecked()) {
    f.set(fScheduleStartupDelay);
    s.ScheduleDelay = storedUnitValue(ScheduleDelayEdit, ScheduleDelayCombo, false);
  }
  // Periodic stores either the interval or the daily time, and the other keeps its stored value.
  if (SchedulePeriodicBtn->isChecked()) {
    if (ScheduleIntervalBtn->isChecked())
      s.ScheduleInterval = storedUnitValue(ScheduleIntervalEdit, ScheduleIntervalCombo, false);
    else
      s.ScheduleTime = GetScheduleTime(ScheduleDailyEdit->text());
  }

  // Time source.
  f.set(fClientAnycast, AnycastBtn->isChecked());
  f.set(fClientMulticast, MulticastBtn->isChecked());
  s.HostList.clear();
  // Rows become host=index lines in the list's order, which is the order fillFromSettings reads.
  for (int i = 0; i < HostList->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = HostList->topLevelItem(i);
    s.HostList.push_back(toStd(item->text(0)) + "=" +
                         std::to_string(item->data(0, kProtocolRole).toInt()));
  }

  // Dial-up: an unchecked choice keeps the stored profile, login and password.
  if (DialupBtn->isChecked() && ProfileCombo->currentIndex() >= 0) {
    f.set(fDialup);
    s.DialupProfile = toStd(ProfileCombo->currentText());
    s.DialupLogin = toStd(LoginEdit->text());
    s.DialupPassword = toStd(PasswordEdit->text());
    f.set(fDialupConnect, ConnectBtn->isChecked());
    f.set(fDialupHangup, HangupBtn->isChecked());
  }

  // Proxy.
  if (!ProxyBtn->isChecked() || ProxyAddressEdit->text().isEmpty()) {
    s.ProxyAddr.clear();
    s.ProxyLogin.clear();
    s.ProxyPassword.clear();
    s.ProxyPort = 0;
  } else {
    f.set(fProxyMode);
    s.ProxyAddr = toStd(ProxyAddressEdit->text());
    int port = 0;
    s.ProxyPort = ReadDecimal(ProxyPortEdit->text(), port) ? port : 0;
    s.ProxyLogin = toStd(ProxyLoginEdit->text());
    s.ProxyPassword = toStd(ProxyPassEdit->text());
  }

  // Notification.
  f.set(fSuccessMessage, SuccessMessageBtn->isChecked());
  // A sound or e-mail option counts only with a file or address; otherwise its flag stays clear
  // and the stored text is kept.
  if (SuccessSoundBtn->isChecked() && !SuccessSoundEdit->text().isEmpty()) {
    f.set(fSuccessSound);
    s.SuccessSound = toStd(SuccessSoundEdit->text());
  }
  if (SuccessEmailBtn->isChecked() && !SuccessEmailEdit->text().isEmpty()) {
    f.set(fSuccessEmail);
    s.SuccessEmail = toStd(SuccessEmailEdit->text());
  }
  f.set(fErrorMessage, ErrorMessageBtn->isChecked());
  if (ErrorSoundBtn->isChecked() && !ErrorSoundEdit->text().isEmpty()) {
    f.set(fErrorSound);
    s.ErrorSound = toStd(ErrorSoundEdit->text());
  }
  if (ErrorEmailBtn->isChecked() && !ErrorEmailEdit->text().isEmpty()) {
    f.set(fErrorEmail);
    s.ErrorEmail = toStd(ErrorEmailEdit->text());
  }
  if (WarningBtn->isChecked()) {
    f.set(fWarningMessage);
    s.WarningTime = storedUnitValue(WarningEdit, WarningCombo, false);
  }
  if (DiffBtn->isChecked()) {
    f.set(fDiffWarning);
    s.MaxDiffTime = storedUnitValue(DiffEdit, DiffCombo, false);
  }

  // Event log: the event choices are stored as they stand, also with the log off.
  f.set(fLogMode, LogBtn->isChecked());
  f.set(fLogClientError, LogClientErrorBtn->isChecked());
  f.set(fLogClientRequest, LogClientRequestBtn->isChecked());
  f.set(fLogClientDetail, LogClientDetailBtn->isChecked());
  f.set(fLogServerError, LogServerErrorBtn->isChecked());
  f.set(fLogServerRequest, LogServerRequestBtn->isChecked());
  f.set(fLogServerDetail, LogServerDetailBtn->isChecked());
  s.LogPath = toStd(LogPathEdit->text());
  // 0 days stores no deleting.
  s.MaxLogTime = DeleteLogBtn->isChecked() ? DeleteLogEdit->value() : 0;

  // Server mode.
  f.set(fServerMode, ServerBtn->isChecked());
  if (ServerSntpBtn->isChecked()) {
    f.set(fServerSntp);
    // The multicast interval is stored only with both SNTP and multicast on.
    if (ServerMulticastBtn->isChecked()) {
      f.set(fServerMulticast);
      s.MulticastInterval = ServerMulticastEdit->value();
    }
  }
  // The Both radio sets both flags. With no radio checked, neither flag is set, and the option
  // shows as off next time.
  if (ServerTimeBtn->isChecked()) {
    f.set(fServerTimeTcp, ServerTimeTcpBtn->isChecked() || ServerTimeBothBtn->isChecked());
    f.set(fServerTimeUdp, ServerTimeUdpBtn->isChecked() || ServerTimeBothBtn->isChecked());
  }
  if (ServerDaytimeBtn->isChecked()) {
    f.set(fServerDaytimeTcp, ServerDaytimeTcpBtn->isChecked() || ServerDaytimeBothBtn->isChecked());
    f.set(fServerDaytimeUdp, ServerDaytimeUdpBtn->isChecked() || ServerDaytimeBothBtn->isChecked());
  }
  f.set(fServerDaytimeLcl, ServerDaytimeLocalBtn->isChecked());
  // Entry 0 (all addresses), or no entry at all, stores an empty address.
  s.ServerAddr = ServerAddressCombo->currentIndex() <= 0 ? std::string()
                                                         : toStd(ServerAddressCombo->currentText());

  // Tray clock.
  const int layout = TrayClockLayoutCombo->currentIndex();
  // Layout 0 leaves fTrayEnabled clear and TraySkinID as stored. Layout 2 stores 0 for custom
  // settings. Layout 1 stores the ID read from the selected row's text, or 5 if that text is not a
  // number.
  if (layout > 0) {
    f.set(fTrayEnabled);
    if (layout == 2) {
      s.TraySkinID = 0;
    } else if (layout == 1 && TraySkinList->currentRow() >= 0) {
      int id = 0;
      s.TraySkinID = ReadDecimal(TraySkinList->currentItem()->text(), id) ? id : 5;
    }
  }
  f.set(fTrayBold, TrayClockBoldBtn->isChecked());
  s.TrayTextSize = TrayClockSizeEdit->value();
  s.TrayTextColor = TColorFromColor(TrayClockTextColorPanel->Color());
  // The background colour is stored only when the background is not transparent, and the border
  // colour only with a border; otherwise the stored colour stays.
  if (TrayClockTransparentBtn->isChecked())
    f.set(fTrayTransparent);
  else
    s.TrayBgColor = TColorFromColor(TrayClockBackgroundColorPanel->Color());
  if (TrayClockNoBorderBtn->isChecked())
    f.set(fTrayNoBorder);
  else
    s.TrayBorderColor = TColorFromColor(TrayClockBorderColorPanel->Color());
  s.TrayBorderSize = TrayClockWidthEdit->value();
  f.set(fTraySeconds, TrayClockSecondsBtn->isChecked());
  f.set(fTrayDate, TrayClockDateBtn->isChecked());
  f.set(fTrayWeekday, TrayClockWeekdayBtn->isChecked());

  // E-mail.
  s.SmtpServer = toStd(SmtpServerEdit->text());
  {
    int port = 0;
    // An unreadable SMTP port is stored as 25.
    s.SmtpPort = ReadDecimal(SmtpPortEdit->text(), port) ? port : 25;
  }
  // Login and password are stored only with authentication on; otherwise the stored ones are kept.
  if (SmtpLoginBtn->isChecked()) {
    f.set(fSmtpAuth);
    s.SmtpLogin = toStd(SmtpLoginEdit->text());
    s.SmtpPassword = toStd(SmtpPasswordEdit->text());
  }
  s.SmtpFrom = toStd(SmtpFromEdit->text());
  s.SmtpSubject = toStd(SmtpSubjectEdit->text());
  s.SmtpSuccessTemplate = toStd(SmtpSuccessEdit->text());
  s.SmtpErrorTemplate = toStd(SmtpErrorEdit->text());
}

// Reads H:MM or HH:MM as a fraction of a day. With no colon the time is 12:00; an unreadable or
// out-of-range hour becomes 12, and such a minute becomes 0, each on its own. Examples: 7:30 is
// 450 minutes, 27,000,000 ms divided by kMsPerDay; 25:70 gives 12:00; 09:75 gives 09:00.
platform::TDateTime TKVPanelSettingsForm::GetScheduleTime(const QString& text) {
  int hour = 12, minute = 0;
  const qsizetype p = text.indexOf(u':');
  if (p >= 0) {
    if (!ReadDecimal(text.left(p), hour)) hour = 12;
    if (!ReadDecimal(text.mid(p + 1), minute)) minute = 0;
    if (hour < 0 || hour > 23) hour = 12;
    if (minute < 0 || minute > 59) minute = 0;
  }
  return double((hour * 60 + minute) * 60000LL) / double(platform::kMsPerDay);
}

// The edit's time makes a round trip through GetScheduleTime, so its hour is checked in the menu
// and the exclusive group unchecks the others; a text that cannot be read marks 12.
void TKVPanelSettingsForm::ScheduleDailyEditButtonClick() {
  const platform::DateTimeParts t = platform::unixMsToParts(
      platform::dateTimeToUnixMs(GetScheduleTime(ScheduleDailyEdit->text())));
  for (QAction* a : TimePopup->actions())
    if (a->data().toInt() == t.hour) a->setChecked(true);
  const QPoint at = QCursor::pos();
  // The menu opens centred horizontally on the cursor, with its top at the cursor.
  TimePopup->popup(QPoint(at.x() - TimePopup->sizeHint().width() / 2, at.y()));
}

void TKVPanelSettingsForm::TimePopupClick(QAction* item) {
  // Only the hour is chosen: the item's text sets the minutes to 00.
  if (item) ScheduleDailyEdit->setText(item->text());
}

// ---------------------------------------------------------------------------------------------
// Pickers, lists and language

void TKVPanelSettingsForm::LoadDialupProfiles() {
  ProfileCombo->clear();
  // The dial-up layer's phone book: none where pppd is not installed.
  for (const std::string& name : platform::dialup::openBackend()->profiles())
    ProfileCombo->addItem(QString::fromStdString(name));
  // The first profile is selected, or none when there are none.
  ProfileCombo->setCurrentIndex(ProfileCombo->count() > 0 ? 0 : -1);
}

// Opens a file dialog for sounds (*.wav) or templates (*.txt) and puts the chosen file into edit;
// false when cancelled. Each kind's dialog is made on first use, parented to the form and kept in
// the member passed in.
bool TKVPanelSettingsForm::pickFile(QFileDialog*& dialog, bool sounds, QLineEdit* edit) {
  if (!dialog) {
    dialog = new QFileDialog(this);
    dialog->setObjectName(sounds ? QStringLiteral("OpenDialog") : QStringLiteral("TxtOpenDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(sounds ? QStringLiteral("WAV Files (*.wav)")
                                 : QStringLiteral("Text Files (*.txt)"));
    dialog->setDefaultSuffix(sounds ? QStringLiteral("wav") : QStringLiteral("txt"));
  }
  const QString current = edit->text();
  // The dialog starts at the file already in edit: in its folder if that folder exists, and with
  // its name selected either way.
  if (!current.isEmpty()) {
    const QFileInfo info(current);
    if (info.dir().exists()) dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
  }
  if (dialog->exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog->selectedFiles();
  if (chosen.isEmpty()) return false;
  // The path is shown with the platform's separators.
  edit->setText(QDir::toNativeSeparators(chosen.first()));
  return true;
}

void TKVPanelSettingsForm::SuccessSelectBtnClick() {
  pickFile(OpenDialog, true, SuccessSoundEdit);
}

void TKVPanelSettingsForm::ErrorSelectBtnClick() {
  pickFile(OpenDialog, true, ErrorSoundEdit);
}

void TKVPanelSettingsForm::SmtpSuccessBtnClick() {
  pickFile(TxtOpenDialog, false, SmtpSuccessEdit);
}

void TKVPanelSettingsForm::SmtpErrorBtnClick() {
  pickFile(TxtOpenDialog, false, SmtpErrorEdit);
}

void TKVPanelSettingsForm::LogPathBtnClick() {
  // The folder picker starts from the edit's folder; a cancelled pick leaves the edit as it was.
  FolderDialog->FolderName = LogPathEdit->text();
  if (FolderDialog->Execute()) LogPathEdit->setText(FolderDialog->FolderName);
}

void TKVPanelSettingsForm::SuccessPlayBtnClick() {
  // The text is passed as it stands; the Play button itself is enabled only when a name is
  // present.
  if (OnPlaySound) OnPlaySound(SuccessSoundEdit->text());
}

void TKVPanelSettingsForm::ErrorPlayBtnClick() {
  if (OnPlaySound) OnPlaySound(ErrorSoundEdit->text());
}

// Inserts a row at position at; the protocol index goes under kProtocolRole, from where
// storeToSettings writes it back.
void TKVPanelSettingsForm::addHostRow(int at, const QIcon& icon, const QString& host,
                                      const QString& protocol, int index) {
  auto* item = new QTreeWidgetItem;
  item->setIcon(0, icon);
  item->setText(0, host);
  item->setText(1, protocol);
  item->setData(0, kProtocolRole, index);
  HostList->insertTopLevelItem(at, item);
}

void TKVPanelSettingsForm::AddHostBtnClick() {
  if (!OnSelectHosts) return;
  QList<TKVChosenHost> chosen;
  // OnSelectHosts gets the loaded language's file name and fills chosen; a false answer adds
  // nothing.
  if (!OnSelectHosts(Language->FileName(), chosen)) return;
  AddHosts(chosen);
}

// A chosen host already listed under the same protocol name, compared without regard to case, is
// skipped; the same host with another protocol is added as a new row. EditChanged runs once, after
// every host is handled.
void TKVPanelSettingsForm::AddHosts(const QList<TKVChosenHost>& hosts) {
  for (const TKVChosenHost& h : hosts) {
    bool listed = false;
    for (int i = 0; i < HostList->topLevelItemCount() && !listed; ++i) {
      const QTreeWidgetItem* row = HostList->topLevelItem(i);
      listed = row->text(0).compare(h.HostName, Qt::CaseInsensitive) == 0 &&
               row->text(1).compare(h.ProtocolText, Qt::CaseInsensitive) == 0;
    }
    if (!listed)
      addHostRow(HostList->topLevelItemCount(), h.Icon, h.HostName, h.ProtocolText,
                 h.ProtocolIndex);
  }
  EditChanged(AddHostBtn);
}

void TKVPanelSettingsForm::RemoveHostBtnClick() {
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  if (selected.isEmpty()) return;
  // Deleting a tree item also takes it out of the list.
  for (QTreeWidgetItem* item : selected) delete item;
  EditChanged(RemoveHostBtn);
}

void TKVPanelSettingsForm::moveHostRow(int delta) {
  const QList<QTreeWidgetItem*> selected = HostList->selectedItems();
  // Only a single selected row moves, by one place; at either end nothing happens.
  if (selected.size() != 1) return;
  const int i = HostList->indexOfTopLevelItem(selected.first());
  const int to = i + delta;
  if (i < 0 || to < 0 || to >= HostList->topLevelItemCount()) return;
  QTreeWidgetItem* item = HostList->takeTopLevelItem(i);
  HostList->insertTopLevelItem(to, item);
  // The moved row is selected and focused again, so repeated clicks keep moving the same row.
  HostList->clearSelection();
  HostList->setCurrentItem(item);
  item->setSelected(true);
  HostList->setFocus();
  EditChanged(delta < 0 ? HostUpBtn : HostDownBtn);
}

void TKVPanelSettingsForm::HostUpBtnClick() {
  moveHostRow(-1);
}

void TKVPanelSettingsForm::HostDownBtnClick() {
  moveHostRow(1);
}

void TKVPanelSettingsForm::HostListSelectItem() {
  EditChanged(HostList);
}

void TKVPanelSettingsForm::FormHelp() {
  if (OnHelp) OnHelp(this);
}

void TKVPanelSettingsForm::HelpBtnClick() {
  // The button is passed as the source, where F1 passes the form itself.
  if (OnHelp) OnHelp(HelpBtn);
}

void TKVPanelSettingsForm::keyPressEvent(QKeyEvent* event) {
  // F1 anywhere in the dialog asks for help; other keys go to QDialog, which handles Escape and
  // Enter.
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
    // The blocker keeps EditChanged and TrayClockChange from running while a combo is cleared and
    // refilled; the combo's earlier choice is lost.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(items);
  };
  // The unit names come as ';'-separated lists from the string table and must keep the order of
  // kLargeUnits and kSmallUnits, since the combo indexes carry the unit.
  const QStringList large = SplitDelimitedText(Text("TIME_UNITS_LARGE"), u';');
  const QStringList small = SplitDelimitedText(Text("TIME_UNITS_SMALL"), u';');
  for (QComboBox* c : {ScheduleDelayCombo, ScheduleIntervalCombo, WarningCombo, DiffCombo})
    refill(c, large);
  for (QComboBox* c : {SyncMinDiffCombo, SyncMaxDiffCombo, SyncSuccessiveDiffCombo})
    refill(c, small);
  refill(TrayClockLayoutCombo, {Text("TRAY_LAYOUT1"), Text("TRAY_LAYOUT2"), Text("TRAY_LAYOUT3")});
  HostList->headerItem()->setText(0, Text("SOURCELIST_COL1"));
  HostList->headerItem()->setText(1, Text("SOURCELIST_COL2"));
  // Each page-bar item takes its tab's text; the tab texts themselves are not set here.
  for (int i = 0; i < PageControl->count() && i < ButtonsBarItems->rowCount(); ++i)
    ButtonsBarItems->item(i)->setText(PageControl->tabText(i));
}
