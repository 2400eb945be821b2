/*
 * Holds the active style sheet and applies it to the whole application, and draws the panel's
 * skinned controls. Controls carry a "skin" property that the sheet selects on. The tool button
 * and the status panel draw their own label over the frame the style gives them, and their
 * paintEvent uses the same layout methods callers can ask for. The tray icon wraps a
 * QSystemTrayIcon and shows or hides the main window.
 */
#include "panel/SkinPack.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

#include "panel/FocusFrame.h"

namespace {

// The look the panel has until the user picks a skin of the Skins folder.
const char kBuiltInSkin[] = R"qss(
QWidget#KelvanePanel { background: #d8dde3; }
QMenuBar[skin="mainmenubar"] { background: #e9ecef; border-bottom: 1px solid #b8c0c8; }
QMenuBar[skin="mainmenubar"]::item { padding: 2px 8px; background: transparent; }
QMenuBar[skin="mainmenubar"]::item:selected { background: #c5d5e8; }
QWidget[skin="toolpanel"] { background: #e9ecef; border-bottom: 1px solid #b8c0c8; }
QToolButton[skin="button"] { border: 1px solid transparent; border-radius: 2px; padding: 1px 4px; }
QToolButton[skin="button"]:hover { border-color: #8fa6bf; background: #dbe6f2; }
QToolButton[skin="button"]:pressed { background: #c5d5e8; }
QToolButton[skin="button"]:disabled { color: #8a9096; }
QFrame[skin="bevel"] { color: #b8c0c8; }
QGroupBox[skin="displaypanel"] {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #223246, stop:1 #111a25);
  border: 1px solid #0b121a; margin: 0px; padding: 18px 4px 4px 4px; color: #84e1ff;
}
QGroupBox[skin="displaypanel"]::title {
  subcontrol-origin: padding; subcontrol-position: top left; left: 8px; top: 3px;
  color: #c9d6e3; font-weight: bold;
}
QLabel[skin="stdlabel"] { color: #84e1ff; background: transparent; font-weight: bold; }
QToolButton[skin="hidebutton"] { border: 1px solid #4a5b6e; background: #2c3d52; color: #c9d6e3; padding: 0px; }
QToolButton[skin="hidebutton"]:hover { background: #3d5470; }
QWidget[skin="statusbar"] { background: #e9ecef; border-top: 1px solid #b8c0c8; }
QLabel[skin="statuspanel"] {
  border: 1px solid; border-color: #9aa4ae #ffffff #ffffff #9aa4ae; padding: 0px 2px;
}
QToolTip { color: #000000; background-color: #ffffe1; border: 1px solid #767676; }
)qss";

}  // namespace

void SetSkinDataName(QWidget* control, const char* element) {
  // The value is what the sheets' [skin="..."] selectors match; a control whose element has no
  // rule keeps the unskinned look.
  control->setProperty("skin", QString::fromLatin1(element));
}

TbsSkinData::TbsSkinData(QObject* owner) : QObject(owner) {}

QString TbsSkinData::BuiltInStyleSheet() {
  return QString::fromUtf8(kBuiltInSkin);
}

void TbsSkinData::LoadCompressedStoredSkin() {
  // Clearing fileName_ is what lets FileName() tell the built-in skin from a loaded one.
  styleSheet_ = BuiltInStyleSheet();
  fileName_.clear();
  apply();
}

bool TbsSkinData::LoadFromCompressedFile(const QString& path) {
  QFile f(path);
  // Returns before any member changes, so a failed open leaves the skin in effect as it was.
  if (!f.open(QIODevice::ReadOnly)) return false;
  // The bytes are taken as UTF-8 as they stand; an empty file gives an empty sheet, which removes
  // the application style sheet.
  styleSheet_ = QString::fromUtf8(f.readAll());
  fileName_ = path;
  apply();
  return true;
}

void TbsSkinData::apply() {
  // Before a QApplication exists nothing is applied; the sheet stays stored until a later load
  // calls apply again.
  if (qApp) qApp->setStyleSheet(styleSheet_);
}

TbsSkinPanel::TbsSkinPanel(const QString& caption, const char* skinElement, QWidget* parent)
    : QGroupBox(caption, parent) {
  SetSkinDataName(this, skinElement);
}

QRect TbsSkinPanel::GetSkinClientRect() const {
  // Polishing first puts the style sheet's padding and caption into the option, so the rectangle
  // matches the frame as drawn.
  ensurePolished();
  QStyleOptionGroupBox opt;
  initStyleOption(&opt);
  return style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxContents, this);
}

QColor TbsSkinPanel::SkinTextColor() const {
  // Polishing first lets the sheet's color reach the palette before it is read.
  ensurePolished();
  return palette().color(QPalette::WindowText);
}

TbsSkinStatusPanel::TbsSkinStatusPanel(QWidget* parent) : QLabel(parent) {
  SetSkinDataName(this, "statuspanel");
  setTextFormat(Qt::PlainText);
  // SetWholeText keeps the "elides" property the opposite of wordWrap.
  setProperty("elides", true);
}

QString TbsSkinStatusPanel::ShownText() const {
  if (wordWrap()) return text();
  // Example: a contents width of 100 and a margin of 2 leave 96 pixels; a negative room is clamped
  // to zero.
  const int room = contentsRect().width() - 2 * margin();
  return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(room, 0));
}

void TbsSkinStatusPanel::SetWholeText(bool whole) {
  setWordWrap(whole);
  setProperty("elides", !whole);
  // The painting is custom, so a repaint is asked for here to draw in the new mode.
  update();
}

void TbsSkinStatusPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionFrame frame;
  initStyleOption(&frame);
  // The style draws the frame the sheet gives "statuspanel"; the text is then drawn by hand, so
  // what shows is exactly ShownText.
  style()->drawControl(QStyle::CE_ShapedFrame, &frame, &p, this);
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  const int wrap = wordWrap() ? int(Qt::TextWordWrap) : 0;
  style()->drawItemText(&p, r, int(alignment()) | wrap, palette(), isEnabled(), ShownText(),
                        foregroundRole());
}

TbsSkinToolButton::TbsSkinToolButton(QWidget* parent) : QToolButton(parent) {
  // With the text beside the icon, the size hint holds both side by side, as the custom painting
  // lays them out.
  setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

QRect TbsSkinToolButton::contentRect() const {
  // The skin's frame and padding stay clear; 4 pixels a side where it gives none.
  return rect().adjusted(4, 2, -4, -2);
}

QRect TbsSkinToolButton::IconRect() const {
  const QRect area = contentRect();
  const QSize picture = icon().isNull() ? QSize(0, 0) : iconSize();
  QString caption = text();
  // Ampersands mark mnemonics rather than showing, so they are taken out before measuring.
  caption.remove(u'&');
  const int captionWidth = fontMetrics().horizontalAdvance(caption);
  const int whole =
      picture.width() + (picture.width() && captionWidth ? kIconGap : 0) + captionWidth;
  // Example: an area 92 wide, a 16-pixel icon and a 50-pixel caption make whole 72, so the icon
  // starts 10 pixels in; a pair wider than the area starts at its left edge.
  const int left = area.left() + std::max(0, (area.width() - whole) / 2);
  return QRect(QPoint(left, area.top() + (area.height() - picture.height()) / 2), picture);
}

QRect TbsSkinToolButton::CaptionRect() const {
  const QRect area = contentRect();
  const QRect picture = IconRect();
  // Continuing: on a 100-wide button the icon spans 14 to 29, so the caption starts at 36 and
  // reaches the area's right edge at 95, 60 wide. Without an icon, the zero-width icon rect
  // carries the centred start.
  const int left = picture.width() ? picture.right() + 1 + kIconGap : picture.left();
  return QRect(left, area.top(), std::max(0, area.right() + 1 - left), area.height());
}

void TbsSkinToolButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  // The frame and background as the skin draws them, without the style's own label: it
  // leaves next to no room between icon and caption.
  QStyleOptionToolButton frame = option;
  // With text and icon cleared, the style draws only the frame and background.
  frame.text.clear();
  frame.icon = QIcon();
  p.drawComplexControl(QStyle::CC_ToolButton, frame);
  const QRect iconRect = IconRect();
  if (iconRect.width()) {
    // Disabled wins over hover; the checked state picks the icon's On image.
    const QIcon::Mode mode = !isEnabled()                             ? QIcon::Disabled
                             : option.state & QStyle::State_MouseOver ? QIcon::Active
                                                                      : QIcon::Normal;
    icon().paint(&p, iconRect, Qt::AlignCenter, mode, isChecked() ? QIcon::On : QIcon::Off);
  }
  const QRect captionRect = CaptionRect();
  const QString caption =
      fontMetrics().elidedText(text(), Qt::ElideRight, captionRect.width(), Qt::TextShowMnemonic);
  style()->drawItemText(&p, captionRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                        palette(), isEnabled(), caption, QPalette::ButtonText);
  // The focus frame is inset so that it stays within the button.
  if (hasFocus()) DrawFocusFrame(p, *this, rect().adjusted(2, 2, -3, -3));
}

TbsTrayIcon::TbsTrayIcon(QWidget* mainForm, QObject* owner)
    : QObject(owner), mainForm_(mainForm), tray_(new QSystemTrayIcon(this)) {
  // This is checked only here; a tray that appears later is not noticed.
  TrayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // PopupMenu is a QPointer, so a deleted menu reads as null and the double click does nothing.
    if (r == QSystemTrayIcon::DoubleClick && PopupMenu && PopupMenu->defaultAction())
      PopupMenu->defaultAction()->trigger();
  });
}

TbsTrayIcon::~TbsTrayIcon() = default;

void TbsTrayIcon::SetIconVisible(bool visible) {
  if (visible) {
    // An index outside IconList leaves the icon the tray already has.
    if (IconIndex >= 0 && IconIndex < IconList.size()) tray_->setIcon(IconList[IconIndex]);
    tray_->setContextMenu(PopupMenu);
  }
  // Without a tray there is nothing to show; Qt would only warn.
  if (TrayAvailable) tray_->setVisible(visible);
}

bool TbsTrayIcon::IconVisible() const {
  // Without a tray, setVisible is never called here, so this reads false.
  return tray_->isVisible();
}

void TbsTrayIcon::SetHint(const QString& hint) {
  tray_->setToolTip(hint);
}

QString TbsTrayIcon::Hint() const {
  return tray_->toolTip();
}

void TbsTrayIcon::ShowMainForm() {
  if (!mainForm_) return;
  // Only the minimized bit is cleared, so a maximized window comes back maximized.
  mainForm_->setWindowState(mainForm_->windowState() & ~Qt::WindowMinimized);
  mainForm_->show();
  mainForm_->raise();
  mainForm_->activateWindow();
}

void TbsTrayIcon::HideMainForm() {
  if (!mainForm_) return;
  // With no tray to click, a hidden window could not be brought back, hence the minimize.
  if (TrayAvailable)
    mainForm_->hide();
  else
    mainForm_->showMinimized();
}
