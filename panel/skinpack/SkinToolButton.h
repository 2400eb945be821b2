#pragma once
// A button of the tool bar: the skin draws its frame, the button its icon and caption side
// by side with a gap between them, centred, the caption elided where the button is narrow.
#include <QRect>
#include <QToolButton>

class TbsSkinToolButton : public QToolButton {
  Q_OBJECT
 public:
  explicit TbsSkinToolButton(QWidget* parent);
  // Space between the icon and the caption.
  static constexpr int kIconGap = 6;
  // Where the icon and the caption go within the button.
  QRect IconRect() const;
  QRect CaptionRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect contentRect() const;
};
