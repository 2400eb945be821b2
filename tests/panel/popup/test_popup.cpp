// The notification window: how it measures and breaks its message, where it rises from, and
// its timing (driven by a clock of the test's own).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <cmath>

#include "panel/popup/KVPanelPopupForm.h"

namespace {

// The window with a clock that only moves when the test says so.
struct Popup {
  TKVPanelPopupForm form;
  qint64 now = 1000;
  Popup() {
    form.Clock = [this] { return now; };
  }
  int lineHeight() const { return QFontMetrics(form.StatusLabel->Font).height(); }
  QFontMetrics metrics() const { return QFontMetrics(form.StatusLabel->Font); }
  int width() const { return form.StatusLabel->width(); }
  // Moves the clock on to ms after the window began to rise and runs one timer tick.
  void at(double ms, qint64 shownAt) {
    now = shownAt + qint64(std::ceil(ms));
    form.TimerTimer();
  }
};

QString joined(const QStringList& lines) {
  return lines.join(QString());
}

QString withoutBlanks(QString s) {
  s.remove(u' ');
  s.remove(u'\t');
  return s;
}

}  // namespace

TEST(Popup, DesignedParts) {
  Popup p;
  EXPECT_EQ(KVPanelPopupForm, &p.form);
  EXPECT_EQ(p.form.width(), 299);
  EXPECT_EQ(p.form.HeadlineLabel->text(), "Kelvane");
  EXPECT_EQ(p.form.HeadlineLabel->height(), 20);
  // 299 less the frame (2 x 3), the margin (2 x 8) and the picture (40).
  EXPECT_EQ(p.width(), 237);
  EXPECT_FALSE(p.form.Timer->isActive());
  EXPECT_EQ(p.form.Timer->interval(), 5);
  EXPECT_TRUE(p.form.StatusLabel->Font.bold());
  EXPECT_FALSE(p.form.isVisible());
}

TEST(Popup, GlobalReferenceIsNullWithoutAWindow) {
  { Popup p; }
  EXPECT_EQ(KVPanelPopupForm, nullptr);
}

TEST(Popup, MeasureCountsLines) {
  Popup p;
  const int lh = p.lineHeight();
  struct Case {
    const char* text;
    int lines;
  } cases[] = {
      {"", 0},
      {"Your clock was updated", 1},
      {"first\r\n\r\nthird", 3},  // an empty line counts
      {"first\n\nthird", 3},
      {"first\r\n", 1},  // a line end at the very end starts no line
      {"\r\n", 1},
      {"one\r\ntwo\r\nthree\r\nfour", 4},
  };
  for (const auto& c : cases) {
    p.form.StatusLabel->setText(QString::fromLatin1(c.text));
    EXPECT_EQ(p.form.MeasureText(), c.lines * lh) << c.text;
  }
}

TEST(Popup, LongLinesBreakAtBlanksAndLoseNothing) {
  Popup p;
  const QString text = QStringLiteral(
      "Clock update using time server 'ptbtime1.ptb.de' failed. The following error "
      "occured:\r\n\r\nThe connection to the given host failed");
  const QStringList lines = TKVPanelPopupForm::BreakLines(text, p.metrics(), p.width());
  ASSERT_GE(lines.size(), 5);
  for (const QString& line : lines)
    EXPECT_LE(p.metrics().horizontalAdvance(line), p.width()) << line.toStdString();
  // Words are never cut when a blank lets the line fit.
  for (const QString& line : lines) {
    if (line.isEmpty()) continue;
    EXPECT_TRUE(text.contains(line)) << line.toStdString();
  }
  EXPECT_EQ(withoutBlanks(joined(lines)), withoutBlanks(QString(text).remove(u'\r').remove(u'\n')));
  EXPECT_TRUE(lines.contains(QString()));  // the empty line between the two parts
}

TEST(Popup, WordWiderThanTheWindowIsBroken) {
  Popup p;
  const QString word(300, u'W');
  struct Case {
    QString text;
    int width;
  } cases[] = {
      {word, p.width()},
      {QStringLiteral(" ") + word, p.width()},  // the only blank is in front
      {QStringLiteral("host ") + word + QStringLiteral(" end"), p.width()},
      {QStringLiteral("\t\t") + word + QStringLiteral("\t"), p.width()},
      {word, 0},  // nothing fits: one character a line
      {word, -5},
      {QStringLiteral("ab cd"), 1},
  };
  for (const auto& c : cases) {
    const QStringList lines = TKVPanelPopupForm::BreakLines(c.text, p.metrics(), c.width);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(withoutBlanks(joined(lines)), withoutBlanks(c.text)) << c.width;
    for (const QString& line : lines) {
      EXPECT_FALSE(line.isEmpty());
      if (c.width > 0 && line.size() > 1) {
        EXPECT_LE(p.metrics().horizontalAdvance(line), c.width);
      }
    }
  }
  // A long word takes several full lines.
  const QStringList lines = TKVPanelPopupForm::BreakLines(word, p.metrics(), p.width());
  EXPECT_GT(lines.size(), 2);
  EXPECT_GT(p.metrics().horizontalAdvance(lines[0] + QStringLiteral("W")), p.width());

  // Surrogate pairs stay whole.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x95\x92").repeated(60);
  for (const QString& line : TKVPanelPopupForm::BreakLines(emoji, p.metrics(), 20))
    EXPECT_FALSE(line.back().isHighSurrogate());
}

TEST(Popup, StartsBelowTheDesktopOrOnTheTaskbar) {
  const QSize window(299, 57);
  const QRect desktop(0, 0, 1280, 1024);
  struct Case {
    const char* where;
    QRect available;
    QPoint start;
  } cases[] = {
      {"no taskbar", desktop, {1280 - 299 - 2, 1024}},
      {"bottom", QRect(0, 0, 1280, 994), {1280 - 299 - 2, 994}},
      {"right", QRect(0, 0, 1220, 1024), {1280 - 299 - 2 - 60, 1024}},
      {"top", QRect(0, 30, 1280, 994), {1280 - 299 - 2, 1024}},
      {"left", QRect(50, 0, 1230, 1024), {1280 - 299 - 2, 1024}},
      {"top and bottom", QRect(0, 28, 1280, 956), {1280 - 299 - 2, 984}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TKVPanelPopupForm::StartPosition(desktop, c.available, window), c.start) << c.where;
  // A desktop that does not start at 0 (a second screen).
  EXPECT_EQ(TKVPanelPopupForm::StartPosition(QRect(1280, 0, 1920, 1080), QRect(1280, 0, 1920, 1040),
                                             window),
            QPoint(1280 + 1920 - 299 - 2, 1040));
}

// At rest the window ends on the bottom edge in the screen's own pixels, at every scale: the
// window system rounds its top and its height each on its own, which at 150 % left a window
// of 83 on a screen of 512 one pixel past the edge (top 644, height 125 of 768). It rises no
// further than that pixel.
TEST(Popup, RestsWithinTheBottomEdgeAtEveryScale) {
  EXPECT_EQ(TKVPanelPopupForm::RestingTop(512, 83, 1.5), 428);
  int walked = 0;
  for (const qreal dpr : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5})
    for (const int bottom : {512, 600, 768, 994, 1040})
      for (int h = 1; h <= 400; ++h) {
        const int top = TKVPanelPopupForm::RestingTop(bottom, h, dpr);
        const auto native = [dpr](int v) { return qRound(v * dpr); };
        ASSERT_LE(native(top) + native(h), native(bottom)) << dpr << ' ' << bottom << ' ' << h;
        ASSERT_GE(top, bottom - h - 1) << dpr << ' ' << bottom << ' ' << h;
        // A whole scale rounds nothing: the window rests where it always did.
        if (dpr == 1.0 || dpr == 2.0) {
          ASSERT_EQ(top, bottom - h);
        }
        ++walked;
      }
  EXPECT_EQ(walked, 6 * 5 * 400);
}

TEST(Popup, RisesHoldsAboutFiveAndAHalfSecondsAndSinks) {
  Popup p;
  p.form.ShowPopup(QStringLiteral("Clock updated"), false);
  ASSERT_TRUE(p.form.isVisible());
  EXPECT_TRUE(p.form.Timer->isActive());
  EXPECT_EQ(p.form.StatusLabel->FontColor, QColor(0, 0, 128));

  const int h = p.form.height();
  EXPECT_EQ(h, 44 + p.lineHeight());
  EXPECT_EQ(p.form.SlideIn, h);
  EXPECT_EQ(p.form.HoldTicks, 350);
  const qint64 shownAt = p.now;
  const QPoint start = p.form.pos();

  // Two pixels a step of 15.625 ms.
  p.at(10 * 15.625, shownAt);
  EXPECT_EQ(p.form.pos(), start - QPoint(0, 20));
  EXPECT_EQ(p.form.SlideIn, h - 20);
  const double rise = (h + 1) / 2 * 15.625;
  p.at(rise, shownAt);
  EXPECT_EQ(p.form.pos(), start - QPoint(0, h));
  EXPECT_EQ(p.form.SlideIn, 0);

  // At the top for 350 steps, about 5.5 s.
  p.at(rise + 5400, shownAt);
  EXPECT_EQ(p.form.pos(), start - QPoint(0, h));
  EXPECT_TRUE(p.form.isVisible());
  EXPECT_GT(p.form.HoldTicks, 0);
  p.at(rise + 350 * 15.625 + 5 * 15.625, shownAt);
  EXPECT_EQ(p.form.HoldTicks, 0);
  EXPECT_EQ(p.form.pos(), start - QPoint(0, h - 10));

  // Down and gone after as long as it took to rise.
  p.at(2 * rise + 350 * 15.625 - 20, shownAt);
  EXPECT_TRUE(p.form.isVisible());
  p.at(2 * rise + 350 * 15.625 + 1, shownAt);
  EXPECT_FALSE(p.form.isVisible());
  EXPECT_FALSE(p.form.Timer->isActive());
}

TEST(Popup, TimingFollowsTheClockNotTheTicks) {
  // A late timer (a busy or suspended program) does not stretch the show: the first tick
  // after the whole time has passed hides the window.
  Popup p;
  p.form.ShowPopup(QStringLiteral("late"), false);
  const qint64 shownAt = p.now;
  p.at(60 * 1000, shownAt);
  EXPECT_FALSE(p.form.isVisible());
  // A clock that goes backwards keeps the window at its start.
  p.form.ShowPopup(QStringLiteral("again"), false);
  const QPoint start = p.form.pos();
  p.at(-5000, p.now);
  EXPECT_EQ(p.form.pos(), start);
  EXPECT_TRUE(p.form.isVisible());
}

TEST(Popup, NewMessageWhileShowingChangesTextAndColourOnly) {
  Popup p;
  p.form.ShowPopup(QStringLiteral("Your system clock was successfully updated"), false);
  const qint64 shownAt = p.now;
  const double rise = (p.form.height() + 1) / 2 * 15.625;
  p.at(rise + 1000, shownAt);
  const int bottom = p.form.geometry().bottom();

  p.form.ShowPopup(QStringLiteral("The server has timed out"), true);
  EXPECT_EQ(p.form.StatusLabel->text(), "The server has timed out");
  EXPECT_EQ(p.form.StatusLabel->FontColor, QColor(255, 0, 0));
  EXPECT_GT(p.form.HoldTicks, 0);
  EXPECT_LT(p.form.HoldTicks, 350);  // the hold was not started again
  EXPECT_EQ(p.form.geometry().bottom(), bottom);

  // A longer message makes the window taller, its bottom edge staying where it is.
  p.form.ShowPopup(QStringLiteral("Clock update using time server 'x' failed. The following "
                                  "error occured:\r\n\r\nThe server has timed out"),
                   true);
  EXPECT_EQ(p.form.height(), 44 + p.form.MeasureText());
  EXPECT_GT(p.form.MeasureText(), 3 * p.lineHeight());
  EXPECT_EQ(p.form.geometry().bottom(), bottom);
  // Every line fits into the message's label.
  EXPECT_GE(p.form.StatusLabel->height(), p.form.StatusLabel->Lines().size() * p.lineHeight());
  p.at(60 * 1000, shownAt);
  EXPECT_FALSE(p.form.isVisible());

  // After it has gone, the next message starts a new show.
  p.form.ShowPopup(QStringLiteral("next"), false);
  EXPECT_TRUE(p.form.isVisible());
  EXPECT_EQ(p.form.HoldTicks, 350);
  EXPECT_EQ(p.form.SlideIn, p.form.height());
}

TEST(Popup, MessagesArePlainText) {
  Popup p;
  const QString markup = QStringLiteral("<b>evil.example</b> &amp; <img src=x>");
  p.form.ShowPopup(markup, true);
  EXPECT_EQ(p.form.StatusLabel->text(), markup);
  EXPECT_EQ(p.form.StatusLabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(p.form.StatusLabel->Lines().join(u' '), markup);

  // Drawn as written: the markup takes the room of its characters.
  auto inkRight = [&](const QString& text) {
    p.form.StatusLabel->setText(text);
    QImage img(p.form.StatusLabel->size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    p.form.StatusLabel->render(&img);
    int right = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qRed(img.pixel(x, y)) > 200 && qGreen(img.pixel(x, y)) < 80) right = std::max(right, x);
    return right;
  };
  const int plain = inkRight(QStringLiteral("x"));
  const int tagged = inkRight(QStringLiteral("<b>x</b>"));
  EXPECT_GE(plain, 0);
  EXPECT_GT(tagged, plain + p.metrics().horizontalAdvance(QStringLiteral("<b>")) - 2);
}

TEST(Popup, RealTimerMovesTheWindow) {
  TKVPanelPopupForm form;
  form.ShowPopup(QStringLiteral("moving"), false);
  const QPoint start = form.pos();
  // The timer ticks every few milliseconds; a busy machine may hold its first tick back.
  QElapsedTimer waited;
  waited.start();
  while (form.pos().y() >= start.y() && waited.elapsed() < 10000) QTest::qWait(10);
  EXPECT_LT(form.pos().y(), start.y());
  EXPECT_EQ(form.pos().x(), start.x());
}

TEST(Popup, ShownDirectlyAnimatesToo) {
  Popup p;
  p.form.StatusLabel->setText(QStringLiteral("shown by show()"));
  p.form.show();
  EXPECT_TRUE(p.form.Timer->isActive());
  EXPECT_EQ(p.form.height(), 44 + p.lineHeight());
  p.form.hide();
  EXPECT_FALSE(p.form.Timer->isActive());
}
