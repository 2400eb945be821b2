/*
 * Opens the label's Url through its OpenUrl hook on a left-button release inside the label;
 * without a hook, the release only reaches QLabel.
 */
#include "panel/about/LinkLabel.h"

#include <QMouseEvent>
#include <QUrl>

TALinkLabel::TALinkLabel(const QString& url, QWidget* parent) : QLabel(parent), Url(url) {
  setTextFormat(Qt::PlainText);
  setCursor(Qt::PointingHandCursor);
}

void TALinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OpenUrl)
    OpenUrl(QUrl(Url));
  QLabel::mouseReleaseEvent(event);
}
