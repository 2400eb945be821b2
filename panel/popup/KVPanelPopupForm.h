#pragma once
// The notification window: a small borderless window that rises from the bottom right corner
// of the desktop, above the taskbar, shows a headline and a message of one or more lines for
// about five and a half seconds and sinks back out. The panel makes one at start and reuses it
// for every message, navy for information and red for errors. It is the one panel window that
// no skin touches: every part of it paints itself, so an application style sheet cannot change
// its look, and its texts are always plain text (host names and error texts come from outside).
#include <QStringList>
#include <QWidget>
#include <functional>

#include "panel/popup/PopupImage.h"
#include "panel/popup/PopupLabel.h"
#include "panel/popup/PopupPanel.h"

class QFontMetrics;
class QTimer;

class TKVPanelPopupForm : public QWidget {
  Q_OBJECT

 public:
  // The designed client area; the height follows the message.
  static constexpr int DesignWidth = 299;
  static constexpr int DesignHeight = 74;
  // The animation: the window moves 2 pixels a step and rests 350 steps at the top, a step
  // lasting 15.625 ms (so it holds about 5.5 s), whatever the timer's real pace.
  static constexpr int StepPixels = 2;
  static constexpr int HoldSteps = 350;
  static constexpr double StepMs = 15.625;

  explicit TKVPanelPopupForm(QWidget* owner = nullptr);
  ~TKVPanelPopupForm() override;

  // Shows text (red when error, else navy). While the window shows, the text and colour change
  // and the animation goes on; a message that needs another height resizes the window, which
  // keeps its bottom edge.
  void ShowPopup(const QString& text, bool error);

  // Handlers.
  void FormShow();
  void TimerTimer();

  // The height in pixels that StatusLabel's text needs.
  int MeasureText() const;
  // The lines a text takes in width pixels: one per CR LF (or LF) separated part, an empty
  // part counting one; a longer part is cut at its last blank or tab that lets the line fit,
  // and a word wider than the whole width is cut at the last character that fits (at least one
  // character a line, so breaking always ends).
  static QStringList BreakLines(const QString& text, const QFontMetrics& metrics, int width);
  // Where the window starts, in global coordinates: at the right of the desktop just below its
  // bottom edge, or with a taskbar (the part of the desktop outside the available area) at the
  // bottom right on the taskbar's top edge, at the right just left of it.
  static QPoint StartPosition(const QRect& desktop, const QRect& available, const QSize& window);
  // Where the top of a window of height h rests when it stands on bottom: at bottom - h, or
  // higher by what the screen's scale (dpr) rounds its edges out by, so that in the screen's
  // own pixels it ends on bottom, not one past it.
  static int RestingTop(int bottom, int height, qreal dpr);

  // Components.
  TPopupPanel* BorderPanel = nullptr;
  TPopupPanel* MainPanel = nullptr;
  TPopupPanel* ImagePanel = nullptr;
  TPopupImage* Image = nullptr;
  TPopupPanel* TextPanel = nullptr;
  TPopupLabel* HeadlineLabel = nullptr;
  TPopupLabel* StatusLabel = nullptr;
  QTimer* Timer = nullptr;

  // Pixels still to rise, pixels still to sink, steps still to rest at the top.
  int SlideIn = 0;
  int SlideOut = 0;
  int HoldTicks = 0;

  // Milliseconds of a monotonic clock; the animation follows it (tests replace it).
  std::function<qint64()> Clock;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // The window's height for the current message.
  int popupHeight() const;
  void layoutParts(int height);
  void place();

  bool prepared_ = false;  // FormShow ran for the showing in progress
  qint64 shownAt_ = 0;
  QPoint start_;     // top-left corner before it rises
  qreal scale_ = 1;  // the screen's pixels to one of the window's
};

// The program's notification window; null until it is created.
extern TKVPanelPopupForm* KVPanelPopupForm;
