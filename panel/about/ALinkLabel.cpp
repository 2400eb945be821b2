#include "panel/about/ALinkLabel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QUrl>

TALinkLabel::TALinkLabel(const QString& url, QWidget* parent) : QLabel(parent), Url(url) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
  // A link is a control like a button: Tab reaches it, and the frame around the text shows
  // where the focus is.
  setFocusPolicy(Qt::StrongFocus);
  setMargin(2);
}

bool TALinkLabel::Open() {
  return OpenUrl && OpenUrl(QUrl(Url));
}

void TALinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Open();
  QLabel::mouseReleaseEvent(event);
}

void TALinkLabel::keyPressEvent(QKeyEvent* event) {
  // Enter on a link opens it, as in a web page, rather than pressing the dialog's default
  // button; Space as on a button.
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (event->modifiers() & ~Qt::KeypadModifier) break;
      Open();
      event->accept();
      return;
    default:
      break;
  }
  QLabel::keyPressEvent(event);
}

void TALinkLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect frame;
  frame.initFrom(this);
  frame.backgroundColor = palette().color(backgroundRole());
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}
