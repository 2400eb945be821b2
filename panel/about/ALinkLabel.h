#pragma once
// A picture or text of the About box (KVPanelAboutForm.h) that opens a web or mail address when
// clicked, or, where it takes the focus, when Space or Enter is pressed on it; it draws the
// focus frame while it has the focus. Its text is always shown as plain text.
#include <QLabel>
#include <QString>
#include <functional>

#include "panel/common/CheckedHook.h"

class QUrl;

class TALinkLabel : public QLabel {
  Q_OBJECT

 public:
  TALinkLabel(const QString& url, QWidget* parent);
  QString Url;
  // Opens the address; false when nothing could open it (the owner says so).
  TCheckedHook<QUrl> OpenUrl;
  // Opens the address as a click does; what OpenUrl answered, false without one.
  bool Open();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};
