// The Tray Clock page: the preview of the tray clock, the nine-slice drawing of the
// predefined layouts and their pictures, the colour swatches, and the layout a save stores.
#include "panel/settingsform/KVColorPanel.h"
#include "platform/clock/clock.h"
#include "platform/core/datetime.h"
#include "tests/panel/settingsform/settings_form_fixture.h"

using namespace settingsformtest;

namespace {

TEST(SettingsTrayClockPage, PredefinedLayoutStoresItsNumber) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(1);
  f.TrayTab->TraySkinList->setCurrentRow(6);
  ASSERT_TRUE(f.ApplyBtnClick());
  EXPECT_EQ(fx.trayClockUpdates, 1);
  TAKelvaneSettings r;
  r.Load();
  EXPECT_TRUE(r.Flags.test(fTrayEnabled));
  EXPECT_EQ(r.TraySkinID, 7);
  // Nothing changed on the Tray Clock page: the tray clock is left alone.
  fx.show();
  f.GeneralTab->AutoStartBtn->toggle();
  ASSERT_TRUE(f.ApplyBtnClick());
  EXPECT_EQ(fx.trayClockUpdates, 1);
}

// The tray clock on, in a layout of the user's own on a ground of its own colour: the page
// with every colour choice open.
TAKelvaneSettings ownOpaqueTrayClock() {
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fTrayEnabled);
  s.TraySkinID = 0;
  s.Flags.reset(fTrayTransparent);
  return s;
}

TEST(SettingsTrayClockPage, ColourSwatches) {
  Fixture fx;
  fx.store(ownOpaqueTrayClock());
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_EQ(f.TrayTab->TrayClockLayoutCombo->currentIndex(), 2);
  {
    NextModal cancel(&f, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    f.TrayTab->TrayClockBackgroundColorPanelClick();
    EXPECT_TRUE(cancel.seen());
    EXPECT_EQ(f.TrayTab->TrayClockBackgroundColorPanel->Color(), QColor(0, 0, 0));
    EXPECT_FALSE(f.TrayClockChanged);
  }
  {
    QColor offered;
    NextModal pick(&f, [&](QWidget* w) {
      auto* d = qobject_cast<QColorDialog*>(w);
      offered = d->currentColor();
      d->setCurrentColor(QColor(10, 20, 30));
      static_cast<QDialog*>(d)->accept();
    });
    f.TrayTab->TrayClockBackgroundColorPanelClick();
    EXPECT_EQ(offered, QColor(0, 0, 0));
    EXPECT_EQ(f.TrayTab->TrayClockBackgroundColorPanel->Color(), QColor(10, 20, 30));
    EXPECT_TRUE(f.TrayClockChanged);
    EXPECT_EQ(f.TrayTab->TrayClockDisplayPanel->Color, QColor(10, 20, 30));
  }
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings r;
  r.Load();
  EXPECT_EQ(r.TrayBgColor, 0x1E140A);
}

// Tab goes from Bold to the display colour's Select and on to the border's options; Space on
// a Select opens the colour dialog, as a click does.
TEST(SettingsTrayClockPage, EveryColourSelectIsReachedByTab) {
  Fixture fx;
  TAKelvaneSettings s = ownOpaqueTrayClock();
  s.Flags.reset(fTrayNoBorder);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.PageControl->setCurrentWidget(f.TrayTab);
  f.activateWindow();
  QApplication::setActiveWindow(&f);
  pump();
  ASSERT_TRUE(f.TrayTab->TrayClockBoldBtn->isEnabled());
  f.TrayTab->TrayClockBoldBtn->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.TrayTab->TrayClockBoldBtn, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), f.TrayTab->TrayClockTextColorPanel);
  QSet<QWidget*> reached;
  for (int i = 0; i < 12 && QApplication::focusWidget(); ++i) {
    reached.insert(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  for (TKVColorPanel* select :
       {f.TrayTab->TrayClockTextColorPanel, f.TrayTab->TrayClockBorderColorPanel,
        f.TrayTab->TrayClockBackgroundColorPanel})
    EXPECT_TRUE(reached.contains(select)) << select->objectName().toStdString();
  NextModal cancel(&f, [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  f.TrayTab->TrayClockTextColorPanel->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.TrayTab->TrayClockTextColorPanel, Qt::Key_Space);
  EXPECT_TRUE(cancel.seen()) << "Space on Select opened no colour dialog";
}

// The darkest grey a widget draws inside its outer pixel (its frame).
int darkestInside(QWidget* w) {
  const QImage image = w->grab().toImage();
  int darkest = 255;
  for (int y = 2; y < image.height() - 2; ++y)
    for (int x = 2; x < image.width() - 2; ++x)
      darkest = std::min(darkest, qGray(image.pixel(x, y)));
  return darkest;
}

// With "No border" and "Transparent" chosen, the two colour Selects are greyed as the "Width"
// beside them: their captions are drawn no darker than a disabled text; chosen again, they
// are drawn as buttons that can be pressed.
TEST(SettingsTrayClockPage, DisabledColourSelectsAreGreyed) {
  Fixture fx;
  TAKelvaneSettings s = ownOpaqueTrayClock();
  s.Flags.set(fTrayNoBorder);
  s.Flags.set(fTrayTransparent);
  s.TrayBorderColor = 0xFFFFFF;
  s.TrayBgColor = 0xFFFFFF;
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.PageControl->setCurrentWidget(f.TrayTab);
  pump(20);
  TKVSettingsTrayClockPage& t = *f.TrayTab;
  ASSERT_FALSE(t.TrayClockWidthLabel->isEnabled());
  const int disabledText = qGray(t.palette().color(QPalette::Disabled, QPalette::WindowText).rgb());
  ASSERT_GT(disabledText, 60) << "the style draws disabled texts black";
  for (TKVColorPanel* select : {t.TrayClockBorderColorPanel, t.TrayClockBackgroundColorPanel}) {
    SCOPED_TRACE(select->objectName().toStdString());
    ASSERT_FALSE(select->isEnabled());
    EXPECT_GE(darkestInside(select), disabledText - 8);
  }
  EXPECT_GE(darkestInside(t.TrayClockWidthLabel), disabledText - 8);
  t.TrayClockBorderColorBtn->setChecked(true);
  t.TrayClockBackgroundColorBtn->setChecked(true);
  pump(20);
  for (TKVColorPanel* select : {t.TrayClockBorderColorPanel, t.TrayClockBackgroundColorPanel}) {
    SCOPED_TRACE(select->objectName().toStdString());
    ASSERT_TRUE(select->isEnabled());
    EXPECT_LT(darkestInside(select), 40) << "a black caption on white";
  }
}

TEST(SettingsTrayClockPage, PreviewPlacesTheClock) {
  // A locale whose short time has no seconds.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.reset(fTrayEnabled);
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  const int panelWidth = f.TrayTab->TrayClockPreviewPanel->width();
  ASSERT_EQ(panelWidth, 374);
  ASSERT_EQ(f.TrayTab->TrayClockPreviewPanel->height(), 42);
  ASSERT_EQ(f.TrayTab->TrayClockPreviewImage->size(), QSize(600, 35));

  // No tray clock: the system's clock 14 pixels from the right edge, the taskbar with it.
  EXPECT_FALSE(f.TrayTab->TrayClockLabel->isHidden());
  EXPECT_TRUE(f.TrayTab->TrayClockBorderPanel->isHidden());
  EXPECT_EQ(f.TrayTab->TrayClockLabel->geometry().right() + 1, panelWidth - 14);
  EXPECT_EQ(f.TrayTab->TrayClockPreviewImage->x(), f.TrayTab->TrayClockLabel->x() - 355);
  EXPECT_EQ(f.TrayTab->TrayClockPreviewImage->y(), 7);

  // Predefined: no border, the box 7 pixels from the right.
  f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(1);
  EXPECT_TRUE(f.TrayTab->TrayClockLabel->isHidden());
  EXPECT_FALSE(f.TrayTab->TrayClockBorderPanel->isHidden());
  EXPECT_FALSE(f.TrayTab->TrayPreviewPaintPanel->isHidden());
  EXPECT_EQ(f.TrayTab->TrayClockBorderPanel->BorderWidth(), 0);
  const QRect box = f.TrayTab->TrayClockBorderPanel->geometry();
  EXPECT_EQ(box.right() + 1, panelWidth - 7);
  EXPECT_EQ(box.top(), 14);
  EXPECT_EQ(box.height(), 28);
  EXPECT_EQ(f.TrayTab->TrayClockPreviewImage->x(), box.left() - 350);
  EXPECT_EQ(f.TrayTab->TrayClockDisplayPanel->font().pixelSize(), 12);
  EXPECT_TRUE(f.TrayTab->TrayClockDisplayPanel->font().bold());

  // Custom without border on the transparent background.
  f.TrayTab->TrayClockLayoutCombo->setCurrentIndex(2);
  f.TrayTab->TrayClockNoBorderBtn->setChecked(true);
  f.TrayTab->TrayClockTransparentBtn->setChecked(true);
  EXPECT_TRUE(f.TrayTab->TrayPreviewPaintPanel->isHidden());
  EXPECT_EQ(f.TrayTab->TrayClockBorderPanel->BorderWidth(), 0);
  EXPECT_EQ(f.TrayTab->TrayClockDisplayPanel->Color, QColor(20, 151, 239));
  f.TrayTab->TrayClockBorderColorBtn->setChecked(true);
  f.TrayTab->TrayClockWidthEdit->setValue(4);
  EXPECT_EQ(f.TrayTab->TrayClockBorderPanel->BorderWidth(), 4);
  // The border is drawn round the text's room, never over the text.
  const QSize framed = f.TrayTab->TrayClockBorderPanel->size();
  EXPECT_EQ(f.TrayTab->TrayClockDisplayPanel->geometry(),
            QRect(4, 4, framed.width() - 8, framed.height() - 8));
  EXPECT_GE(framed.height(), 28);
  EXPECT_GE(f.TrayTab->TrayClockDisplayPanel->height(),
            QFontMetrics(f.TrayTab->TrayClockDisplayPanel->font()).height());

  // Date and seconds widen the box; the timer alone does not move it.
  f.TrayTab->TrayClockDateBtn->setChecked(false);
  f.TrayTab->TrayClockSecondsBtn->setChecked(false);
  const int narrow = f.TrayTab->TrayClockBorderPanel->width();
  f.TrayTab->TrayClockSecondsBtn->setChecked(true);
  const int seconds = f.TrayTab->TrayClockBorderPanel->width();
  EXPECT_GT(seconds, narrow);
  f.TrayTab->TrayClockDateBtn->setChecked(true);
  EXPECT_GT(f.TrayTab->TrayClockBorderPanel->width(), seconds);
  const QRect before = f.TrayTab->TrayClockBorderPanel->geometry();
  f.TrayTab->PreviewTimerTimer();
  EXPECT_EQ(f.TrayTab->TrayClockBorderPanel->geometry(), before);
  EXPECT_EQ(f.TrayTab->TrayClockDisplayPanel->Caption, f.TrayTab->TrayClockText());

  // The weekday shows only with the date.
  f.TrayTab->TrayClockDateBtn->setChecked(false);
  f.TrayTab->TrayClockSecondsBtn->setChecked(false);
  f.TrayTab->TrayClockWeekdayBtn->setChecked(false);
  const QString plain = f.TrayTab->TrayClockText();
  f.TrayTab->TrayClockWeekdayBtn->setChecked(true);
  EXPECT_EQ(f.TrayTab->TrayClockText(), plain);
  f.TrayTab->TrayClockDateBtn->setChecked(true);
  EXPECT_TRUE(f.TrayTab->TrayClockText().endsWith(plain));
  EXPECT_GT(f.TrayTab->TrayClockText().size(), plain.size() + 6);
}

// Every layout choice fits the page without a sideways scroll bar, whichever the dialog opened
// with, and at the largest display size with the date, seconds and weekday shown and the
// widest border the preview shows the clock whole: its box inside the taskbar, the text's
// room inside the border as tall and as wide as the text.
TEST(SettingsTrayClockPage, EveryLayoutFitsAndThePreviewShowsTheClockWhole) {
  for (const int opened : {0, 2}) {
    SCOPED_TRACE(opened);
    Fixture fx;
    TAKelvaneSettings s;
    s.HostList = {"a.example=0"};
    s.Flags.set(fTrayEnabled, opened > 0);
    s.TraySkinID = 0;
    for (TAKelvaneFlag flag : {fTrayDate, fTraySeconds, fTrayWeekday}) s.Flags.set(flag);
    s.Flags.reset(fTrayNoBorder);
    s.TrayBorderSize = 10;
    s.TrayTextSize = 48;
    fx.store(s);
    TKVPanelSettingsForm& f = fx.show();
    f.ButtonsBar->setCurrentIndex(f.ButtonsBarItems->index(1, 0));
    TKVSettingsTrayClockPage& page = *f.TrayTab;
    ASSERT_EQ(page.TrayClockLayoutCombo->currentIndex(), opened);
    for (const int layout : {0, 1, 2, 1, 0}) {
      SCOPED_TRACE(layout);
      page.TrayClockLayoutCombo->setCurrentIndex(layout);
      pump();
      EXPECT_FALSE(f.PageScroll->horizontalScrollBar()->isVisible())
          << f.PageScroll->widget()->width() << " in " << f.PageScroll->viewport()->width();
      if (layout == 0) continue;
      const QRect box = page.TrayClockBorderPanel->geometry();
      EXPECT_TRUE(page.TrayClockPreviewPanel->rect().contains(box))
          << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
      const TKVPlainPanel* face = page.TrayClockDisplayPanel;
      const QFontMetrics text(face->font());
      EXPECT_GE(face->height(), text.height());
      EXPECT_GE(face->width(), text.horizontalAdvance(face->Caption));
    }
  }
}

// The layout list and the clock text name the weekday and the month in the dialog's
// language, in the system's formats, and follow a change of language: a German dialog never
// previews "Sun, 13 Dec 2026".
TEST(SettingsTrayClockPage, DatesAreNamedInTheDialogsLanguage) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0"};
  s.Flags.set(fTrayEnabled);
  s.TraySkinID = 0;
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.TrayTab->TrayClockDateBtn->setChecked(true);
  f.TrayTab->TrayClockWeekdayBtn->setChecked(true);
  const QString dateFormat = QLocale().dateFormat(QLocale::ShortFormat);
  const struct {
    const char* id;
    QLocale::Language language;
  } languages[] = {{"00000407", QLocale::German}, {"00000409", QLocale::English}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.id);
    f.Language->SetFileName(
        QString::fromStdString(kvtest::sourceDir() + "/data/Language/" + l.id + ".ini"));
    const QLocale names(l.language);
    // The day as the page has it, read on each side of the texts: midnight may pass between.
    auto today = [] {
      const platform::DateTimeParts p =
          platform::unixMsToParts(platform::dateTimeToUnixMs(platform::nowLocal()));
      return QDate(p.year, p.month, p.day);
    };
    const QDate before = today();
    const QString list = f.TrayTab->LayoutListText();
    const QString clock = f.TrayTab->TrayClockText();
    const QDate after = today();
    auto written = [&](const QDate& d, const QString& separator) {
      return names.toString(d, QStringLiteral("ddd")) + separator + names.toString(d, dateFormat);
    };
    EXPECT_TRUE(list.startsWith(written(before, ", ")) || list.startsWith(written(after, ", ")))
        << list.toStdString();
    EXPECT_TRUE(clock.startsWith(written(before, " ")) || clock.startsWith(written(after, " ")))
        << clock.toStdString();
  }
}

// The nine-slice drawing, on a picture whose pixels tell their source row and column.
TEST(SettingsTrayClockPage, NineSliceDrawing) {
  Fixture fx;
  TKVPanelSettingsForm& f = fx.make();
  QImage coded(40, 40, QImage::Format_RGB32);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) coded.setPixel(x, y, qRgb(y * 5 + 1, x * 5 + 1, 100));
  coded.setPixel(0, 0, qRgb(0, 255, 0));  // the key colour lets the background through
  f.TrayTab->SkinImages[0] = coded;
  auto sourceOf = [](QRgb p) { return QPoint((qGreen(p) - 1) / 5, (qRed(p) - 1) / 5); };

  struct Row {
    int dest, srcMin, srcMax;  // a squeezed band samples somewhere in its source rows
  };
  struct Case {
    int height;
    std::vector<Row> rows;
  };
  // Height 30 (below the picture): corners 14 high, one middle band of 12 rows squeezed into 2.
  // Height 60 (above it): corners 9 high, middle bands of 22 rows, the last squeezed into 20.
  const Case cases[] = {
      {30, {{0, 0, 0}, {13, 13, 13}, {14, 14, 25}, {15, 14, 25}, {16, 26, 26}, {29, 39, 39}}},
      {60,
       {{0, 0, 0},
        {8, 8, 8},
        {9, 9, 9},
        {30, 30, 30},
        {31, 9, 10},
        {50, 29, 30},
        {51, 31, 31},
        {59, 39, 39}}},
  };
  for (const Case& c : cases) {
    QImage canvas(200, 80, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
      QPainter p(&canvas);
      f.TrayTab->PaintTrayLayout(p, 0, QColor(1, 2, 3), QRect(10, 5, 120, c.height));
    }
    EXPECT_EQ(canvas.pixel(10, 5), qRgb(1, 2, 3)) << c.height;
    for (const Row& r : c.rows) {
      const QPoint src = sourceOf(canvas.pixel(60, 5 + r.dest));
      EXPECT_GE(src.y(), r.srcMin) << c.height << " row " << r.dest;
      EXPECT_LE(src.y(), r.srcMax) << c.height << " row " << r.dest;
      EXPECT_EQ(src.x(), 20) << c.height << " row " << r.dest;
    }
    for (auto [dest, src] : std::vector<std::pair<int, int>>{
             {0, 0}, {9, 9}, {10, 20}, {109, 20}, {110, 30}, {119, 39}})
      EXPECT_EQ(sourceOf(canvas.pixel(10 + dest, 5 + c.height - 1)).x(), src)
          << c.height << " column " << dest;
    // Nothing outside the rectangle.
    EXPECT_EQ(canvas.pixel(130, 5), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(10, 5 + c.height), qRgb(255, 255, 255));
  }
}

TEST(SettingsTrayClockPage, LayoutPicturesLetTheBackgroundThrough) {
  for (int i = 0; i < kTrayLayoutCount; ++i) {
    const QImage p = TKVSettingsTrayClockPage::LayoutPicture(i);
    EXPECT_EQ(p.size(), QSize(40, 40));
    EXPECT_EQ(p.pixel(0, 0), qRgb(0, 255, 0)) << i;  // corners are keyed
    EXPECT_NE(p.pixel(20, 20), qRgb(0, 255, 0)) << i;
  }
  EXPECT_EQ(TKVSettingsTrayClockPage::TaskbarPicture().size(), QSize(600, 35));
}

}  // namespace
