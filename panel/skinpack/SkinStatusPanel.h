#pragma once
// A panel of the status bar: one line of text that ends in "…" where the panel is too
// narrow for it; its tooltip, set by the owner, shows the whole. Set to show its text whole,
// it wraps it into as many lines as it needs instead (its owner gives it the height).
#include <QLabel>
#include <QString>

class TbsSkinStatusPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TbsSkinStatusPanel(QWidget* parent);
  // The text as the panel draws it now.
  QString ShownText() const;
  void SetWholeText(bool whole);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
