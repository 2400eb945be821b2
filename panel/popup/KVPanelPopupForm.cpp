#include "panel/popup/KVPanelPopupForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "platform/core/texttrim.h"

TKVPanelPopupForm* KVPanelPopupForm = nullptr;

namespace {

const QColor kNavy(0, 0, 128);
const QColor kRed(255, 0, 0);

constexpr int kBorderPanelWidth = 3;
constexpr int kMainPanelWidth = 8;
constexpr int kImagePanelWidth = 40;
constexpr int kHeadlineHeight = 20;
constexpr int kTimerMs = 5;

// The colours of a plain, unskinned window: the style's own, not a style sheet's.
QColor systemColor(QPalette::ColorRole role) {
  return QApplication::style()->standardPalette().color(QPalette::Active, role);
}

QFont popupFont(int pointSize) {
  QFont f = QApplication::font();
  f.setPointSize(pointSize);
  f.setBold(true);
  return f;
}

// The longest start of text that fits width, at least one character (two for a surrogate
// pair), so that a word wider than the window still moves on.
qsizetype fittingPrefix(const QString& text, const QFontMetrics& metrics, int width) {
  qsizetype lo = 1, hi = text.size();
  while (lo < hi) {
    const qsizetype mid = lo + (hi - lo + 1) / 2;
    if (metrics.horizontalAdvance(text.left(mid)) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  if (lo < text.size() && text[lo - 1].isHighSurrogate()) ++lo;
  return lo;
}

// The first line of a non-empty part: the whole part, cut back to before its last blank or
// tab while it is too wide; a part with nowhere left to cut is cut inside its word.
QString firstLine(const QString& part, const QFontMetrics& metrics, int width) {
  QString line = part;
  while (metrics.horizontalAdvance(line) > width) {
    const qsizetype cut = std::max(line.lastIndexOf(u' '), line.lastIndexOf(u'\t'));
    if (cut <= 0) return part.left(fittingPrefix(part, metrics, width));
    line.truncate(cut);
  }
  return line;
}

QPixmap clockPicture() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kNavy, 2));
  p.setBrush(QColor(224, 236, 255));
  p.drawEllipse(QRectF(2, 2, 28, 28));
  p.drawLine(QPointF(16, 16), QPointF(16, 7));
  p.drawLine(QPointF(16, 16), QPointF(23, 19));
  return pm;
}

qint64 monotonicMs() {
  static const QElapsedTimer started = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return started.elapsed();
}

}  // namespace

TKVPanelPopupForm::TKVPanelPopupForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("KVPanelPopupForm"));
  // A notification never takes the keyboard from what the user is doing, and closing it never
  // ends the program.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  setFont(popupFont(8));
  Clock = monotonicMs;

  const QColor frame = systemColor(QPalette::Highlight);
  const QColor window = systemColor(QPalette::Base);
  auto panel = [](QWidget* parent, const char* name, const QColor& color, int border) {
    auto* p = new TPopupPanel(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->Color = color;
    p->BorderWidth = border;
    return p;
  };
  BorderPanel = panel(this, "BorderPanel", frame, kBorderPanelWidth);
  MainPanel = panel(BorderPanel, "MainPanel", window, kMainPanelWidth);
  ImagePanel = panel(MainPanel, "ImagePanel", window, 0);
  Image = new TPopupImage(ImagePanel);
  Image->setObjectName(QStringLiteral("Image"));
  Image->Picture = clockPicture();
  Image->Color = window;
  TextPanel = panel(MainPanel, "TextPanel", window, 0);

  HeadlineLabel = new TPopupLabel(TextPanel);
  HeadlineLabel->setObjectName(QStringLiteral("HeadlineLabel"));
  HeadlineLabel->setText(QStringLiteral("Kelvane"));
  HeadlineLabel->Font = popupFont(10);
  HeadlineLabel->Color = window;
  StatusLabel = new TPopupLabel(TextPanel);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->Font = popupFont(8);
  StatusLabel->Color = window;
  StatusLabel->FontColor = kNavy;
  StatusLabel->WordWrap = true;

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(kTimerMs);
  connect(Timer, &QTimer::timeout, this, &TKVPanelPopupForm::TimerTimer);

  layoutParts(DesignHeight);
  KVPanelPopupForm = this;
}

TKVPanelPopupForm::~TKVPanelPopupForm() {
  if (KVPanelPopupForm == this) KVPanelPopupForm = nullptr;
}

void TKVPanelPopupForm::layoutParts(int h) {
  const int w = DesignWidth;
  resize(w, h);
  BorderPanel->setGeometry(0, 0, w, h);
  const int b = BorderPanel->BorderWidth, m = MainPanel->BorderWidth;
  MainPanel->setGeometry(b, b, w - 2 * b, h - 2 * b);
  const int innerW = w - 2 * b - 2 * m, innerH = std::max(0, h - 2 * b - 2 * m);
  ImagePanel->setGeometry(m, m, kImagePanelWidth, innerH);
  Image->setGeometry(0, 0, 32, 32);
  TextPanel->setGeometry(m + kImagePanelWidth, m, innerW - kImagePanelWidth, innerH);
  HeadlineLabel->setGeometry(0, 0, TextPanel->width(), kHeadlineHeight);
  StatusLabel->setGeometry(0, kHeadlineHeight, TextPanel->width(),
                           std::max(0, innerH - kHeadlineHeight));
}

QStringList TKVPanelPopupForm::BreakLines(const QString& text, const QFontMetrics& metrics,
                                          int width) {
  QStringList lines;
  qsizetype pos = 0;
  const qsizetype size = text.size();
  while (pos < size) {
    qsizetype end = pos;
    while (end < size && text[end] != u'\r' && text[end] != u'\n') ++end;
    QString part = text.mid(pos, end - pos);
    if (end < size) end += (text[end] == u'\r' && end + 1 < size && text[end + 1] == u'\n') ? 2 : 1;
    pos = end;
    if (part.isEmpty()) {
      lines.append(QString());
      continue;
    }
    while (!part.isEmpty()) {
      const QString line = firstLine(part, metrics, width);
      lines.append(line);
      part = platform::TrimBlanks(part.mid(line.size()));
    }
  }
  return lines;
}

int TKVPanelPopupForm::MeasureText() const {
  const QFontMetrics metrics(StatusLabel->Font);
  const QStringList lines = BreakLines(StatusLabel->text(), metrics, StatusLabel->width());
  return int(lines.size()) * metrics.height();
}

int TKVPanelPopupForm::popupHeight() const {
  return 2 * (MainPanel->BorderWidth + BorderPanel->BorderWidth) + kHeadlineHeight + MeasureText() +
         2;
}

QPoint TKVPanelPopupForm::StartPosition(const QRect& desktop, const QRect& available,
                                        const QSize& window) {
  int left = desktop.x() + desktop.width() - window.width() - 2;
  int top = desktop.y() + desktop.height();
  // What the available area leaves out at the right or bottom edge is a taskbar (or panel);
  // one at the top or left does not change where the window rises.
  const int rightBar = (desktop.x() + desktop.width()) - (available.x() + available.width());
  const int bottomBar = (desktop.y() + desktop.height()) - (available.y() + available.height());
  if (available.isValid() && rightBar > 0) left -= rightBar;
  if (available.isValid() && bottomBar > 0) top -= bottomBar;
  return {left, top};
}

void TKVPanelPopupForm::FormShow() {
  HoldTicks = HoldSteps;
  const int h = popupHeight();
  SlideIn = SlideOut = h;
  layoutParts(h);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect desktop = screen ? screen->geometry() : QRect(0, 0, 800, 600);
  const QRect available = screen ? screen->availableGeometry() : desktop;
  start_ = StartPosition(desktop, available, size());
  scale_ = screen ? screen->devicePixelRatio() : 1;
  move(start_);
  shownAt_ = Clock();
  prepared_ = true;
  Timer->start();
  raise();
}

void TKVPanelPopupForm::ShowPopup(const QString& text, bool error) {
  StatusLabel->setText(text);
  StatusLabel->FontColor = error ? kRed : kNavy;
  StatusLabel->update();
  if (isVisible() && prepared_) {
    const int h = popupHeight();
    if (h != height()) {
      layoutParts(h);
      place();
    }
    return;
  }
  FormShow();
  show();
}

void TKVPanelPopupForm::place() {
  // Steps since the window began to rise; the three phases follow from them.
  const qint64 steps = std::max<qint64>(0, qint64((Clock() - shownAt_) / StepMs));
  const int h = height();
  const qint64 riseSteps = (h + StepPixels - 1) / StepPixels;
  int risen = h;
  if (steps < riseSteps) {
    risen = int(steps) * StepPixels;
    SlideIn = h - risen;
    HoldTicks = HoldSteps;
    SlideOut = h;
  } else if (steps - riseSteps < HoldSteps) {
    SlideIn = 0;
    HoldTicks = HoldSteps - int(steps - riseSteps);
    SlideOut = h;
  } else {
    SlideIn = 0;
    HoldTicks = 0;
    const qint64 sunk = (steps - riseSteps - HoldSteps) * StepPixels;
    SlideOut = int(std::max<qint64>(h - sunk, 0));
    risen = SlideOut;
  }
  // Risen whole it rests where the screen's scale keeps it inside the bottom edge.
  move(start_.x(), risen >= h ? RestingTop(start_.y(), h, scale_) : start_.y() - risen);
}

int TKVPanelPopupForm::RestingTop(int bottom, int height, qreal dpr) {
  // The window system gets the top and the height each scaled and rounded: their sum may
  // reach a pixel beyond the scaled bottom.
  const auto native = [dpr](int v) { return qRound(v * dpr); };
  int top = bottom - height;
  while (native(top) + native(height) > native(bottom)) --top;
  return top;
}

void TKVPanelPopupForm::TimerTimer() {
  place();
  if (SlideOut <= 0) {
    Timer->stop();
    hide();
  }
}

void TKVPanelPopupForm::showEvent(QShowEvent* event) {
  // Shown other than through ShowPopup: start the animation all the same.
  if (!prepared_) FormShow();
  QWidget::showEvent(event);
}

void TKVPanelPopupForm::hideEvent(QHideEvent* event) {
  Timer->stop();
  prepared_ = false;
  QWidget::hideEvent(event);
}
