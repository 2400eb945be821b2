#pragma once
// Keeps a wizard page's controls where they were laid out as the page grows beyond its
// designed size: what reaches the page's right edge widens with it, the pictures at the right
// move with it, and the controls named for it grow downwards or move down.
#include <QList>
#include <QObject>
#include <QRect>
#include <utility>
#include <vector>

class QEvent;
class QWidget;

class TWizardPageAnchors : public QObject {
 public:
  enum TAnchor { aRight = 1, aBottom = 2, aMoveRight = 4, aMoveDown = 8 };

  explicit TWizardPageAnchors(QWidget* page);

  // Every control on the page and in its heading band: those that reach the right edge
  // widen, a picture at the right moves; anchors of their own for the named ones.
  void anchorAll(const QList<std::pair<QWidget*, int>>& named);

  // How much wider than designed the page must be for every text that widens with it to
  // show whole in the texts it holds now (a language's may be longer than the designed
  // ones): a line that does not wrap needs its own width, a wrapping text its lines within
  // its height. At most limit.
  int ExtraWidthNeeded(int limit) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply();

  struct Item {
    QWidget* widget;
    QRect designed;
    int anchors;
  };
  QWidget* page_;
  std::vector<Item> items_;
};
