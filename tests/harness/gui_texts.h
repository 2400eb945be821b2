#pragma once
// What a user reads in a window, checked the way a person would check it: every visible
// caption, button, header, list entry and status text fits the space it is given, and is in
// the language the window was switched to (a text of the other shipped language file that
// this one does not have is a left-over). Also the contrast of a text colour on its ground.
#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QStringList>
#include <QStyle>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>
#include <cmath>

namespace guitexts {

// A caption as it shows: mnemonic "&" gone ("&&" is one "&"), blanks at the ends gone.
inline QString shown(QString text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') out += u'&', ++i;
      continue;
    }
    out += text[i];
  }
  return out.trimmed();
}

// Every value of a language file (any section), as it shows.
inline QSet<QString> languageTexts(const QString& path) {
  QSet<QString> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& raw : f.readAll().split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'[')) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq > 0) out.insert(shown(line.mid(eq + 1)));
  }
  return out;
}

// Whether the widget and all its parents up to its window are shown.
inline bool seen(const QWidget* w) {
  return w->isVisible() && w->width() > 0 && w->height() > 0;
}

inline QString describe(const QWidget* w, const QString& text) {
  QString path;
  for (const QObject* o = w; o; o = o->parent())
    if (!o->objectName().isEmpty()) {
      path = o->objectName();
      break;
    }
  return path + QStringLiteral(" \"") + text + u'"';
}

// The widest line of a text in a font.
inline int textWidth(const QFontMetrics& fm, const QString& text) {
  int w = 0;
  for (const QString& line : text.split(u'\n')) w = std::max(w, fm.horizontalAdvance(line));
  return w;
}

// Texts of the window that are wider (or, wrapped, higher) than the space they are given.
// A panel that ends its text in "…" (it shows the whole as its tooltip) may; set the
// property "elides" on such a widget.
inline QStringList cutTexts(QWidget* window) {
  QStringList cut;
  auto check = [&](const QWidget* w, const QString& text, int need, int room) {
    if (need > room)
      cut << describe(w, text) + QStringLiteral(" needs %1 px, has %2").arg(need).arg(room);
  };
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (QWidget* w : widgets) {
    if (!seen(w) || w->window() != window) continue;
    QStyle* style = w->style();
    const QFontMetrics fm = w->fontMetrics();
    if (w->property("elides").toBool()) {
      auto* l = qobject_cast<QLabel*>(w);
      if (l && !l->text().trimmed().isEmpty() && !l->toolTip().contains(l->text().trimmed()))
        cut << describe(w, l->text()) + QStringLiteral(" elides without the whole as tooltip");
      continue;
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text().isEmpty() || !l->pixmap().isNull()) continue;
      if (w->metaObject()->className() == QByteArray("TADigitalDisplay")) continue;
      QString text = l->text();
      if (l->textFormat() != Qt::PlainText && Qt::mightBeRichText(text)) {
        QTextDocument doc;
        doc.setHtml(text);
        text = doc.toPlainText();
      }
      if (l->buddy()) text = shown(text);
      const QRect r =
          l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
      if (l->wordWrap()) {
        check(w, text, l->heightForWidth(l->width()), l->height());
      } else {
        check(w, text, textWidth(fm, text), r.width());
      }
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
      if (!c->text().isEmpty()) check(w, c->text(), c->sizeHint().width(), c->width());
    } else if (auto* rb = qobject_cast<QRadioButton*>(w)) {
      if (!rb->text().isEmpty()) check(w, rb->text(), rb->sizeHint().width(), rb->width());
    } else if (auto* pb = qobject_cast<QPushButton*>(w)) {
      if (pb->text().isEmpty()) continue;
      int need = textWidth(fm, shown(pb->text())) + 2 * style->pixelMetric(QStyle::PM_ButtonMargin);
      if (!pb->icon().isNull()) need += pb->iconSize().width() + 4;
      check(w, pb->text(), need, pb->width());
    } else if (auto* tb = qobject_cast<QToolButton*>(w)) {
      if (tb->text().isEmpty() || tb->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
      int need = textWidth(fm, shown(tb->text()));
      if (tb->toolButtonStyle() == Qt::ToolButtonTextBesideIcon && !tb->icon().isNull())
        need += tb->iconSize().width() + 4;
      check(w, tb->text(), need, tb->width() - 2);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      if (g->title().isEmpty()) continue;
      QFont bold = g->font();
      check(w, g->title(), QFontMetrics(bold).horizontalAdvance(shown(g->title())) + 16,
            g->width());
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      if (combo->isEditable() || combo->currentText().isEmpty()) continue;
      const int arrow = style->pixelMetric(QStyle::PM_ScrollBarExtent);
      check(w, combo->currentText(), textWidth(fm, combo->currentText()) + arrow + 8,
            combo->width());
    } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
      if (h->orientation() != Qt::Horizontal || !h->model()) continue;
      const int margin = style->pixelMetric(QStyle::PM_HeaderMargin);
      for (int i = 0; i < h->count(); ++i) {
        if (h->isSectionHidden(i)) continue;
        const QString text = h->model()->headerData(i, Qt::Horizontal).toString();
        int need = h->fontMetrics().horizontalAdvance(text) + 2 * margin;
        if (!h->model()->headerData(i, Qt::Horizontal, Qt::DecorationRole).isNull())
          need += style->pixelMetric(QStyle::PM_SmallIconSize) + margin;
        if (h->isSortIndicatorShown() && h->sortIndicatorSection() == i)
          need += style->pixelMetric(QStyle::PM_HeaderMarkSize) + margin;
        check(w, text, need, h->sectionSize(i));
      }
    } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
      // Columns that are not stretched must fit what they show.
      QHeaderView* h = tree->header();
      for (int col = 1; col < tree->columnCount(); ++col) {
        if (h->isSectionHidden(col) || h->sectionResizeMode(col) == QHeaderView::Stretch) continue;
        if (h->stretchLastSection() && col == tree->columnCount() - 1) continue;
        for (int row = 0; row < tree->topLevelItemCount() && row < 200; ++row) {
          const QTreeWidgetItem* item = tree->topLevelItem(row);
          // What a user sees: the rows in view.
          if (!tree->viewport()->rect().intersects(tree->visualItemRect(item))) continue;
          // A cell that shows its whole text as its tooltip may end in "…", as a panel may.
          if (item->toolTip(col) == item->text(col)) continue;
          int need = tree->fontMetrics().horizontalAdvance(item->text(col)) + 8;
          if (!item->icon(col).isNull()) need += tree->iconSize().width() + 4;
          if (!item->text(col).isEmpty()) check(w, item->text(col), need, tree->columnWidth(col));
        }
      }
    } else if (auto* list = qobject_cast<QListView*>(w)) {
      if (list->viewMode() != QListView::IconMode || !list->model()) continue;
      // A bar of page buttons: all in view, each caption within its cell.
      if (list->verticalScrollBar()->maximum() > 0)
        cut << describe(w, QString()) + QStringLiteral(" needs scrolling to reach every item");
      for (int i = 0; i < list->model()->rowCount(); ++i) {
        const QString text = list->model()->index(i, 0).data().toString();
        check(w, text, fm.horizontalAdvance(text) + 4, list->gridSize().width());
      }
    }
  }
  return cut;
}

// Every text the window shows: captions, buttons, group titles, headers, list entries, the
// entries of its combo boxes and its menus, and its title.
inline QStringList visibleTexts(QWidget* window) {
  QStringList out;
  auto add = [&](const QString& t) {
    const QString s = shown(t);
    if (!s.isEmpty()) out << s;
  };
  add(window->windowTitle());
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (w->window() != window || !seen(w)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (w->metaObject()->className() != QByteArray("TADigitalDisplay")) add(l->text());
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      add(b->text());
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      add(g->title());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
    } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
      if (h->model())
        for (int i = 0; i < h->count(); ++i)
          add(h->model()->headerData(i, h->orientation()).toString());
    } else if (auto* list = qobject_cast<QListView*>(w)) {
      if (list->model() && list->viewMode() == QListView::IconMode)
        for (int i = 0; i < list->model()->rowCount(); ++i)
          add(list->model()->index(i, 0).data().toString());
    } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
      for (QAction* a : bar->actions()) add(a->text());
    }
  }
  // Menus: every item of every menu the window owns, popups included.
  for (QMenu* m : window->findChildren<QMenu*>()) {
    add(m->title());
    for (QAction* a : m->actions())
      if (!a->isSeparator() && a->isVisible()) add(a->text());
  }
  return out;
}

// Visible texts that belong to the other language: in its file, not in this one's, and not
// one of the texts the program shows in any language.
inline QStringList foreignTexts(QWidget* window, const QSet<QString>& chosen,
                                const QSet<QString>& other) {
  QStringList out;
  for (const QString& t : visibleTexts(window))
    if (other.contains(t) && !chosen.contains(t)) out << t;
  out.removeDuplicates();
  return out;
}

// Contrast ratio of two colours (WCAG 2): 1 to 21; text wants at least 4.5.
inline double contrast(const QColor& a, const QColor& b) {
  auto channel = [](double c) {
    c /= 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto luminance = [&](const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  };
  double l1 = luminance(a), l2 = luminance(b);
  if (l1 < l2) std::swap(l1, l2);
  return (l1 + 0.05) / (l2 + 0.05);
}

}  // namespace guitexts
