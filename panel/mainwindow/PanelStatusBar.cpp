// The main window's status bar: the state, the host and the hints, and the bar's height.
#include "panel/mainwindow/PanelStatusBar.h"

#include <QAction>
#include <QLabel>
#include <QProgressBar>
#include <QStringList>
#include <algorithm>

#include "panel/mainwindow/KelvanePanelServiceControl.h"
#include "panel/mainwindow/PanelLayout.h"
#include "panel/skinpack/SkinPack.h"

namespace {

// The bar as designed: its height and the first panel's width.
constexpr int kStatusHeight = 21;
constexpr int kStatusPanel1Width = 240;

}  // namespace

TPanelStatusBar::TPanelStatusBar(TPanelStatusBarWindow window) : w_(std::move(window)) {}

QString TPanelStatusBar::PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  QString escaped = text.toHtmlEscaped();
  escaped.remove(u'\r');
  escaped.replace(u'\n', QStringLiteral("<br>"));
  return QStringLiteral("<p style='white-space:pre'>") + escaped + QStringLiteral("</p>");
}

int TPanelStatusBar::Place(int top) {
  if (w_.StatusPanel->isHidden()) return 0;
  statusHeight_ = statusBarHeight();
  w_.StatusPanel->setGeometry(0, top, PanelClientWidth, statusHeight_);
  placeStatusPanels();
  return statusHeight_;
}

int TPanelStatusBar::statusBarHeight() const {
  // Every hint of the window is to show whole across the bar, wrapped where one line is not
  // enough. The bar is as high as the longest of them needs in the language loaded, once:
  // a window that grew and shrank while the mouse passes over a menu would jump.
  TbsSkinStatusPanel* panel = w_.StatusPanel1;
  panel->ensurePolished();
  const int m = panel->margin();
  const QRect inside = panel->contentsRect();
  const int frameWidth = panel->width() - inside.width() + 2 * m;
  const int frameHeight = panel->height() - inside.height() + 2 * m;
  const QRect room(0, 0, std::max(PanelClientWidth - frameWidth, 1), 10000);
  QStringList hints;
  for (const QAction* a : w_.Window->findChildren<QAction*>()) hints << a->statusTip();
  for (const QWidget* c : w_.Window->findChildren<QWidget*>()) hints << c->statusTip();
  const QFontMetrics fm = panel->fontMetrics();
  int height = kStatusHeight;
  for (const QString& hint : hints) {
    if (hint.isEmpty()) continue;
    const int lines = fm.boundingRect(room, Qt::TextWordWrap, hintText(hint)).height();
    height = std::max(height, 1 + lines + frameHeight);
  }
  return height;
}

void TPanelStatusBar::placeStatusPanels() {
  const int height = statusHeight_ - 1;
  // A hint takes the whole bar for as long as it shows.
  w_.StatusPanel1->SetWholeText(hintShown_);
  w_.StatusPanel1->setGeometry(0, 1, hintShown_ ? PanelClientWidth : kStatusPanel1Width, height);
  w_.StatusPanel2->setGeometry(kStatusPanel1Width, 1, PanelClientWidth - kStatusPanel1Width,
                               height);
  w_.StatusPanel2->setHidden(hintShown_);
  w_.StopProgress->setGeometry(PanelClientWidth - 124, (statusHeight_ - 14) / 2 + 1, 120, 14);
}

QString TPanelStatusBar::hintText(const QString& text) {
  return QStringLiteral("  ") + text;
}

void TPanelStatusBar::ShowHint(const QString& hint) {
  // Without a hint the status bar shows the service's state again.
  if (hint.isEmpty())
    SetStatusText(w_.StatusPanel1, w_.ServiceControl->ServiceStateKey(),
                  w_.ServiceControl->ServiceStateText());
  else
    SetStatusText(w_.StatusPanel1, w_.ServiceControl->ServiceStateKey(), hint);
  if (hintShown_ == !hint.isEmpty()) return;
  hintShown_ = !hint.isEmpty();
  placeStatusPanels();
  // The stop's progress gives way to the hint and comes back after it while the stop waits.
  if (hintShown_ && !w_.StopProgress->isHidden()) {
    w_.StopProgress->hide();
    progressUnderHint_ = true;
  } else if (!hintShown_ && progressUnderHint_) {
    w_.StopProgress->setVisible(w_.ServiceControl->StopWaiting());
    progressUnderHint_ = false;
  }
}

void TPanelStatusBar::SetStatusText(QLabel* panel, const char* key, const QString& text) {
  if (panel == w_.StatusPanel2) status2Key_ = key;
  panel->setText(hintText(text));
  panel->setToolTip(PlainToolTip(text));
}

void TPanelStatusBar::Retranslate() {
  if (status2Key_) SetStatusText(w_.StatusPanel2, status2Key_, w_.Text(status2Key_));
}
