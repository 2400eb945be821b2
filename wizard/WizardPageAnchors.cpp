/*
 * Records which of a page's controls follow its growth, together with their designed rectangles,
 * and places them again each time the page is resized. anchorAll takes its snapshot of the
 * geometries at the moment it is called, so the page and its band must already hold all their
 * controls. apply always starts from that snapshot, so repeated resizes do not add up.
 * ExtraWidthNeeded measures the same recorded controls to work out how much wider the page must
 * be.
 */
#include "wizard/WizardPageAnchors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <algorithm>

#include "wizard/WizardLayout.h"

// Parenting to the page means this object is deleted with the page. The filter lets it see the
// page's resize events.
TWizardPageAnchors::TWizardPageAnchors(QWidget* page) : QObject(page), page_(page) {
  page->installEventFilter(this);
}

void TWizardPageAnchors::anchorAll(const QList<std::pair<QWidget*, int>>& named) {
  for (QWidget* w : page_->findChildren<QWidget*>()) {
    // The page's own controls and those of its heading band (a plain widget on the page),
    // not the inner parts of a control.
    QWidget* parent = w->parentWidget();
    // A control counts as part of the band only if its parent is exactly a plain QWidget (not a
    // subclass) sitting directly on the page.
    const bool inBand =
        parent->parentWidget() == page_ && parent->metaObject() == &QWidget::staticMetaObject;
    if (parent != page_ && !inBand) continue;
    int anchors = 0;
    auto it = std::find_if(named.begin(), named.end(), [w](const auto& n) { return n.first == w; });
    if (it != named.end()) {
      anchors = it->second;
    } else {
      auto* label = qobject_cast<QLabel*>(w);
      const bool picture = label && !label->pixmap().isNull();
      // Right edge in page coordinates: a band child adds the band's x. For example, a page label
      // at x 16 that is 466 wide reaches 482, which is at least 468, so it gets aRight.
      const int right =
          w->geometry().right() + 1 + (w->parentWidget() == page_ ? 0 : w->parentWidget()->x());
      if (picture && w->parentWidget() != page_)
        anchors = aMoveRight;
      else if (!picture && right >= kWizardClientWidth - 30)
        anchors = aRight;
    }
    // Controls with no anchors are not recorded, and apply never moves them.
    if (anchors) items_.push_back({w, w->geometry(), anchors});
  }
}

int TWizardPageAnchors::ExtraWidthNeeded(int limit) const {
  int extra = 0;
  for (const Item& item : items_) {
    if (!(item.anchors & aRight) || item.widget->isHidden()) continue;
    auto* label = qobject_cast<QLabel*>(item.widget);
    const int width = item.designed.width();
    if (label && label->wordWrap()) {
      // Lines grow with the text while the width does not: widen step by step until they
      // fit the designed height.
      int more = extra;
      // Widens in 8 px steps, starting from the width already needed, so the result never falls
      // below what earlier controls required.
      while (more < limit && label->heightForWidth(width + more) > item.designed.height())
        more += 8;
      extra = std::max(extra, std::min(more, limit));
    } else if (label || qobject_cast<QAbstractButton*>(item.widget)) {
      // This value can be negative when the text is shorter than designed; taking the max with
      // extra keeps the result at zero or above.
      extra = std::max(extra, std::min(item.widget->sizeHint().width() - width, limit));
    }
  }
  return extra;
}

bool TWizardPageAnchors::eventFilter(QObject* watched, QEvent* event) {
  // Returning false lets the page still handle its own resize.
  if (watched == page_ && event->type() == QEvent::Resize) apply();
  return false;
}

void TWizardPageAnchors::apply() {
  // Both growth values are clamped at 0, so a page smaller than designed keeps its designed
  // geometry. For example, a page 560 wide gives dx 62, and a label designed 466 wide becomes 528.
  const int dx = std::max(0, page_->width() - kWizardClientWidth);
  const int dy = std::max(0, page_->height() - kWizardPagesHeight);
  for (const Item& item : items_) {
    QRect r = item.designed;
    if (item.anchors & aMoveRight) r.translate(dx, 0);
    if (item.anchors & aMoveDown) r.translate(0, dy);
    if (item.anchors & aRight) r.setWidth(r.width() + dx);
    if (item.anchors & aBottom) r.setHeight(r.height() + dy);
    item.widget->setGeometry(r);
  }
}
