#pragma once
// A picture or text of the About box (KVPanelAboutForm.h) that opens a web or mail address when
// clicked. Its text is always shown as plain text.
#include <QLabel>
#include <QString>
#include <functional>

class QUrl;

class TALinkLabel : public QLabel {
  Q_OBJECT

 public:
  TALinkLabel(const QString& url, QWidget* parent);
  QString Url;
  std::function<bool(const QUrl&)> OpenUrl;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};
