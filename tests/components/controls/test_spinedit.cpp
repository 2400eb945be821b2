// The spin edit: formatting and limits, text that is no number, the keys it takes and refuses,
// steps by keys and buttons, read-only and editor-disabled edits; the spin button's layout and
// keys; the repeating button's timing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTest>
#include <QTimer>

#include "components/controls/ASpinEdit.h"

namespace {

// One row of the formatting table. Rows whose MinValue equals MaxValue expect the value unclamped,
// as in 99 with limits 5..5 shown as "99.0".
struct FormatCase {
  double min, max;
  int digits;
  double value;
  const char* text;
};

// SetValue clamps to the limits and then formats with Digits decimals. With limits 0..10, 12
// becomes "10.00" and -1 becomes "0.00"; with 0 digits, 7.4 shows as "7".
TEST(SpinEdit, FormatsAndLimits) {
  // The default locale is process-wide, so each test sets the C locale first and this one restores
  // it at its end after the German part.
  QLocale::setDefault(QLocale::c());
  const FormatCase cases[] = {
      {0, 0, 2, 12345.678, "12345.68"},
      {0, 0, 2, -3, "-3.00"},
      {0, 10, 2, 12, "10.00"},
      {0, 10, 2, -1, "0.00"},
      {0, 10, 0, 7.4, "7"},
      {0, 0, 3, 1.5, "1.500"},
      {5, 5, 1, 99, "99.0"},
      {-1, 1, 2, 0.5, "0.50"},
  };
  for (const auto& c : cases) {
    TASpinEdit e;
    e.MinValue = c.min;
    e.MaxValue = c.max;
    e.Digits = c.digits;
    e.SetValue(c.value);
    EXPECT_EQ(e.text(), c.text) << c.value;
  }
  TASpinEdit e;
  // A new edit shows a bare "0", without the decimals SetValue writes.
  EXPECT_EQ(e.text(), "0");
  e.MinValue = 3;
  e.MaxValue = 9;
  // Each text that is no number, the empty one included, becomes the minimum, 3, written as
  // "3.00".
  for (const char* junk : {"abc", "", "1.2.3"}) {
    e.setText(junk);
    EXPECT_EQ(e.Value(), 3) << junk;
    EXPECT_EQ(e.text(), "3.00") << "a text that is no number is rewritten";
  }
  // Under the German locale both writing and reading use the comma as the decimal separator.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  TASpinEdit g;
  g.SetValue(1.5);
  EXPECT_EQ(g.text(), "1,50") << "the locale's decimal separator";
  g.setText("2,25");
  EXPECT_EQ(g.Value(), 2.25);
  QLocale::setDefault(QLocale::c());
}

TEST(SpinEdit, StepsByKeysAndButtonsWithinLimits) {
  QLocale::setDefault(QLocale::c());
  TASpinEdit e;
  e.MinValue = 0;
  e.MaxValue = 10;
  // Steps of 2.5 from 5: Up gives 7.5, and two Downs give 2.5.
  e.Increment = 2.5;
  e.SetValue(5);
  QTest::keyClick(&e, Qt::Key_Up);
  EXPECT_EQ(e.text(), "7.50");
  QTest::keyClick(&e, Qt::Key_Down);
  QTest::keyClick(&e, Qt::Key_Down);
  EXPECT_EQ(e.text(), "2.50");
  e.SetValue(10);
  e.Button()->UpButton()->click();
  EXPECT_EQ(e.text(), "10.00") << "an up click at the limit stays there";
  e.Button()->DownButton()->click();
  EXPECT_EQ(e.text(), "7.50");

  // Read-only blocks arrow keys, button clicks and typed digits alike.
  e.SetReadOnly(true);
  QTest::keyClick(&e, Qt::Key_Up);
  e.Button()->UpButton()->click();
  QTest::keyClicks(&e, "1");
  EXPECT_EQ(e.text(), "7.50") << "read-only: neither steps nor typing";
}

TEST(SpinEdit, KeysItTakesAndRefuses) {
  QLocale::setDefault(QLocale::c());
  TASpinEdit e;
  e.setText("");
  // Letters are dropped one by one while digits, signs and the point are kept wherever they fall,
  // so the trailing "+" stays.
  QTest::keyClicks(&e, "-1a2.5x+");
  EXPECT_EQ(e.text(), "-12.5+");
  QTest::keyClick(&e, Qt::Key_Return);
  EXPECT_EQ(e.text(), "-12.5+") << "Enter inserts nothing";
  QTest::keyClick(&e, Qt::Key_Backspace);
  EXPECT_EQ(e.text(), "-12.5");
  // Backspace, tab and character 3 are accepted alongside digits, point and signs; a letter,
  // space, CR and the comma are refused under the C locale.
  for (const char* c : {"5", ".", "-", "+", "\b", "\t", "\x03"})
    EXPECT_TRUE(e.IsValidChar(QChar(c[0]))) << int(c[0]);
  for (const char* c : {"a", " ", "\r", ","}) EXPECT_FALSE(e.IsValidChar(QChar(c[0]))) << c;

  // With the editor disabled, digits, point, sign and backspace are refused, but character 3 is
  // still accepted; typing does nothing while Up still steps 1 to "2.00".
  e.EditorEnabled = false;
  for (const char* c : {"5", ".", "-", "\b"}) EXPECT_FALSE(e.IsValidChar(QChar(c[0]))) << c;
  EXPECT_TRUE(e.IsValidChar(QChar(3)));
  e.setText("1");
  QTest::keyClicks(&e, "23");
  EXPECT_EQ(e.text(), "1");
  QTest::keyClick(&e, Qt::Key_Up);
  EXPECT_EQ(e.text(), "2.00") << "steps still work";
}

TEST(SpinEdit, LeavingLimitsTheValue) {
  QLocale::setDefault(QLocale::c());
  QWidget form;
  auto* e = new TASpinEdit(&form);
  auto* other = new TASpinEdit(&form);
  form.show();
  form.activateWindow();
  // Focus moves only produce the focus-out the clamp relies on once the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  e->MaxValue = 10;
  e->setFocus();
  e->setText("12");
  other->setFocus();
  QApplication::processEvents();
  // Leaving the edit clamps 12 to the maximum and reformats it.
  EXPECT_EQ(e->text(), "10.00");
  e->setFocus();
  e->setText("4");
  other->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(e->text(), "4") << "a value within the limits keeps its text";
  // A height below the minimum is raised to MinHeight.
  e->resize(80, 2);
  EXPECT_EQ(e->height(), e->MinHeight());
}

TEST(SpinButton, LayoutAndKeys) {
  TASpinButton b;
  EXPECT_EQ(b.size(), QSize(20, 25));
  // SetBounds asked for width 10 but the button comes out 15 wide; the two halves overlap by one
  // pixel (14 + 16 = 30).
  b.SetBounds(0, 0, 10, 30);
  EXPECT_EQ(b.width(), 15);
  EXPECT_EQ(b.UpButton()->geometry(), QRect(0, 0, 15, 15));
  EXPECT_EQ(b.DownButton()->geometry(), QRect(0, 14, 15, 16));
  int up = 0, down = 0;
  // The callbacks count only calls whose sender is the spin button itself.
  b.OnUpClick = [&](QObject* s) { up += s == &b; };
  b.OnDownClick = [&](QObject* s) { down += s == &b; };
  QTest::keyClick(&b, Qt::Key_Space);
  EXPECT_EQ(up, 1) << "Space clicks the focused button, the up button at first";
  b.SetTabStop(true);
  // The Down key both moves focus to the down button and clicks it, so the Space that follows
  // makes two down clicks.
  QTest::keyClick(&b, Qt::Key_Down);
  EXPECT_EQ(b.FocusedButton(), b.DownButton());
  QTest::keyClick(&b, Qt::Key_Space);
  EXPECT_EQ(down, 2);
  QTest::keyClick(&b, Qt::Key_Up);
  EXPECT_EQ(up, 2);
  QPixmap custom(5, 5);
  custom.fill(Qt::red);
  b.SetUpGlyph(&custom);
  // Clearing the custom glyph leaves a non-null icon on the up button.
  b.SetUpGlyph(nullptr);
  EXPECT_FALSE(b.UpButton()->icon().isNull());
}

TEST(TimerSpeedButton, RepeatsWhileHeld) {
  TATimerSpeedButton b;
  b.TimeBtnState = true;
  b.RepeatDelay = 400;
  b.RepeatInterval = 150;
  b.resize(20, 20);
  b.show();
  // Times are measured from just before the press.
  std::vector<qint64> at;  // ms after the press of each click
  QElapsedTimer clock;
  QObject::connect(&b, &QToolButton::clicked, [&] { at.push_back(clock.elapsed()); });
  clock.start();
  QTest::mousePress(&b, Qt::LeftButton);
  // The button is held until at least three repeat clicks arrive, for up to 10 s.
  QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 3, 10000);
  const std::size_t held = at.size();
  QTest::mouseRelease(&b, Qt::LeftButton);
  // Timers may fire a little early (coarse timers by up to 5%, 20 ms of this delay), and the
  // clock reads whole milliseconds; never as early as the interval.
  EXPECT_GE(at[0], 370) << "the first repeat after the delay";
  // A margin of 10 ms under the 150 ms interval.
  EXPECT_GE(at[1] - at[0], 140) << "then one per interval";
  EXPECT_GE(at[2] - at[1], 140);
  // Releasing the button adds exactly one click.
  EXPECT_EQ(at.size(), held + 1) << "release clicks once more";
  QTest::qWait(400);
  EXPECT_EQ(at.size(), held + 1) << "no click after the release";
  EXPECT_FALSE(b.RepeatTimer()->isActive());

  // A quick press and release gives one click and no repeat.
  QTest::mouseClick(&b, Qt::LeftButton);
  EXPECT_EQ(at.size(), held + 2) << "a short click steps once";
  TATimerSpeedButton plain;
  EXPECT_EQ(plain.RepeatDelay, 2500);
  EXPECT_EQ(plain.RepeatInterval, 1000);
}

}  // namespace
