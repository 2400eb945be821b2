/*
 * Builds the main window's controls with fixed looks. Each maker creates its widget under the
 * given parent, which owns it in Qt's object tree, and sets its object name. Skinned controls also
 * get a skin data name. Nothing is kept between calls: the caller places and connects what comes
 * back.
 */
#include "panel/mainwindow/PanelControls.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "components/controls/ADigitalDisplay.h"
#include "panel/mainwindow/HideButton.h"
#include "panel/skinpack/SkinPack.h"

namespace kelvane::panelcontrols {

QIcon clockIcon(const QColor& face, const QColor& hands) {
  // A 32 x 32 pixmap cleared to transparent, so only the drawn face shows in the tray.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(hands, 2));
  p.setBrush(face);
  // The face is inset by 2 pixels on each side so the 2-pixel pen stays inside the pixmap. Both
  // hands start at the centre (16,16): one goes 9 pixels straight up, the other 7 right and 3
  // down.
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.drawLine(QPointF(16, 16), QPointF(16, 7));
  p.drawLine(QPointF(16, 16), QPointF(23, 19));
  return QIcon(pm);
}

TADigitalDisplay* makeDisplay(const QString& name, const QString& text, QSize size,
                              TbsSkinPanel* parent, Qt::Alignment align) {
  auto* d = new TADigitalDisplay(parent);
  d->setObjectName(name);
  d->SetDigitStyle(dsPolygon);
  d->SetDigitHeight(24);
  d->SetDigitWidth(12);
  d->SetDigitSpace(3);
  d->SetDigitWeight(2);
  d->SetDigitCorner(1);
  d->SetTransparent(true);
  d->SetDigitColor(parent->SkinTextColor());
  // Vertical centring is always added to whatever horizontal alignment the caller passes.
  d->setAlignment(align | Qt::AlignVCenter);
  d->SetCaption(text);
  d->setFixedSize(size);
  return d;
}

QLabel* makeStatusLabel(const QString& name, const QString& text, const QString& hint,
                        QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setToolTip(hint);
  l->setStatusTip(hint);
  QFont f = l->font();
  f.setBold(true);
  l->setFont(f);
  l->setProperty("AutoSize", true);
  // Fits the label to its bold text now; the font must be set first or the size would follow the
  // plain font.
  l->adjustSize();
  SetSkinDataName(l, "stdlabel");
  return l;
}

QToolButton* makeHideButton(const QString& name, QWidget* parent) {
  auto* b = new THideButton(parent);
  b->setObjectName(name);
  b->setFixedSize(12, 12);
  b->setAutoRaise(true);
  // A cross in the skin's colour for the button: a bare square does not say what it does.
  b->setText(QString(QChar(0x00D7)));
  QFont f = b->font();
  // An 11-pixel bold font keeps the cross inside the fixed 12 x 12 button.
  f.setPixelSize(11);
  f.setBold(true);
  b->setFont(f);
  SetSkinDataName(b, "hidebutton");
  // The cross says little to someone who has not seen it before.
  b->setToolTip(QStringLiteral("Hide this panel"));
  b->setStatusTip(b->toolTip());
  return b;
}

QAction* makeAction(QObject* parent, const char* name, const QString& caption, const QString& hint,
                    const QIcon& icon, bool enabled) {
  auto* a = new QAction(icon, caption, parent);
  a->setObjectName(QString::fromLatin1(name));
  // Only a non-empty hint sets the tips; otherwise the action keeps Qt's default tooltip, which is
  // its text.
  if (!hint.isEmpty()) {
    a->setStatusTip(hint);
    a->setToolTip(hint);
  }
  a->setEnabled(enabled);
  return a;
}

QMenu* makeMenu(QWidget* parent, const char* name, const QString& caption, const QString& hint) {
  auto* m = new QMenu(caption, parent);
  m->setObjectName(QString::fromLatin1(name));
  if (!hint.isEmpty()) {
    // The hint goes on the menu's own action, the entry the menu bar or parent menu shows.
    m->menuAction()->setStatusTip(hint);
    m->menuAction()->setToolTip(hint);
  }
  return m;
}

QFrame* makeBevel(const char* name, QWidget* parent) {
  auto* b = new QFrame(parent);
  b->setObjectName(QString::fromLatin1(name));
  // A sunken vertical line, used as a separator between tool bar groups.
  b->setFrameShape(QFrame::VLine);
  b->setFrameShadow(QFrame::Sunken);
  SetSkinDataName(b, "bevel");
  return b;
}

}  // namespace kelvane::panelcontrols
