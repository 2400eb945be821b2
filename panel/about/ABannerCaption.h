#pragma once
// Text drawn on the About box's banner picture, in the banner's own light colour; a caption the
// language file translates like any other.
#include <QString>
#include <QWidget>

class TABannerCaption : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString caption READ Caption WRITE SetCaption)

 public:
  TABannerCaption(const QString& caption, QWidget* parent);
  QString Caption() const { return caption_; }
  void SetCaption(const QString& value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
};
