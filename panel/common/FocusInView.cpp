#include "panel/common/FocusInView.h"

#include <QApplication>
#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

void ScrollIntoView(QScrollArea* area, QWidget* child) {
  QWidget* page = area->widget();
  if (!page || !page->isAncestorOf(child)) return;
  const QRect at(child->mapTo(page, QPoint(0, 0)), child->size());
  // No margins round it, as QScrollArea::ensureWidgetVisible keeps: they would shift a page
  // that is a little wider than its view sideways, cutting its captions, for nothing. Across,
  // what the control draws counts: a check box spans its group, a little past the view.
  auto bring = [](QScrollBar* bar, int from, int to, int view) {
    const int value = bar->value();
    if (from >= value && to <= value + view) return;
    bar->setValue(to - from > view || from < value ? from : to - view);
  };
  const int shown = std::min(at.width(), std::max(child->sizeHint().width(), 1));
  bring(area->horizontalScrollBar(), at.left(), at.left() + shown, area->viewport()->width());
  bring(area->verticalScrollBar(), at.top(), at.bottom() + 1, area->viewport()->height());
}

void KeepFocusInView(QWidget* window) {
  // A scroll area brings a control into view only when Tab moves within it; the focus also
  // comes from the window's buttons outside it, and from the program.
  QObject::connect(qApp, &QApplication::focusChanged, window, [window](QWidget*, QWidget* now) {
    if (!now || now->window() != window) return;
    for (QWidget* w = now->parentWidget(); w && w != window; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) ScrollIntoView(area, now);
  });
}
