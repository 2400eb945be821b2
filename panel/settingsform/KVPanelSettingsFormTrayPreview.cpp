// The Tray Clock page of the settings dialog: a picture of the taskbar with the tray clock as
// the page's options make it look, the list of predefined layouts, and the pictures both are
// drawn from.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>

#include "panel/settingsform/KVPanelSettingsForm.h"
#include "platform/clock.h"
#include "settings/TimeFormats.h"

// Two text colours for each predefined layout, indexed by list row. The list field is used when
// drawing list entries, the preview field when drawing the taskbar preview.
const std::array<TKVLayoutTextColor, kTrayLayoutCount> TrayLayoutTextColors{{
    {0x575757, 0x575757},
    {0xD4D4D4, 0xD4D4D4},
    {0xD4D4D4, 0xD4D4D4},
    {0xD4D4D4, 0xD4D4D4},
    {0x2E2E2E, 0x2E2E2E},
    {0x2E2E2E, 0x2E2E2E},
    {0x825700, 0x825700},
    {0x2E2E2E, 0x2E2E2E},
    {0x2E2E2E, 0x2E2E2E},
    {0xFFFFFF, 0x000000},
    {0xFFFFFF, 0x000000},
    {0xFFFFFF, 0x000000},
    {0x2E2E2E, 0x2E2E2E},
    {0x804000, 0x804000},
    {0x000000, 0x000000},
}};

namespace {

// Pure green marks the places of a layout picture where the background shows through.
constexpr QRgb kKeyColor = 0xFF00FF00;

// Width of a layout's corners in the nine-slice drawing.
constexpr int kCornerWidth = 10;

// The local time as the panel's clock has it (a simulated clock of a stage included).
QDateTime localNow() {
  // The time goes through Unix milliseconds and back into parts, so it carries whole seconds only.
  const platform::DateTimeParts p =
      platform::unixMsToParts(platform::dateTimeToUnixMs(platform::nowLocal()));
  return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

// Formatted with the default locale's short time format, which usually has no seconds.
QString shortTimeOf(const QDateTime& now) {
  const QLocale locale = QLocale();
  return locale.toString(now.time(), locale.timeFormat(QLocale::ShortFormat));
}

// How each predefined layout looks: a rounded box, its top and bottom colour and its border.
struct LayoutLook {
  QRgb top, bottom, border;
};
// Indexed by layout row, in the same order as SkinImages and TrayLayoutTextColors.
constexpr LayoutLook kLayoutLooks[kTrayLayoutCount] = {
    {0xf4f4f4, 0xc9c9c9, 0x8a8a8a},  // silver
    {0x6a6a6a, 0x2e2e2e, 0x1a1a1a},  // graphite
    {0x3b5f96, 0x17305a, 0x0e1f3d},  // navy
    {0x4a4a4a, 0x050505, 0x000000},  // black glass
    {0xf7efdc, 0xdccaa0, 0x9b8a62},  // sand
    {0xe3f5d6, 0xa8d58a, 0x6a9a4c},  // mint
    {0xeaf6fc, 0xa9d7ee, 0x5a9cc0},  // sky
    {0xfff9cc, 0xefd659, 0xb39a2a},  // lemon
    {0xf0eaf8, 0xc5b6e2, 0x8a77b3},  // lavender
    {0xf39a3d, 0xc8600f, 0x8a3f05},  // orange
    {0xe05a5a, 0xa82424, 0x6e1010},  // red
    {0x4fae4f, 0x1f7a1f, 0x0f4a0f},  // green
    {0xfde6d6, 0xf1b592, 0xb87a55},  // peach
    {0xeef3f9, 0xb6c7dd, 0x7d93b3},  // steel
    {0xffffff, 0xe6e6e6, 0x9a9a9a},  // white
};

}  // namespace

QImage TKVPanelSettingsForm::LayoutPicture(int layoutIndex) {
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(kKeyColor);
  // An index out of range gives a picture that is all key colour. PaintTrayLayout then replaces
  // every pixel of it with the background.
  if (layoutIndex < 0 || layoutIndex >= kTrayLayoutCount) return picture;
  const LayoutLook& look = kLayoutLooks[layoutIndex];
  QPainter p(&picture);
  // No smoothing: every pixel is either the key colour or the box, so the background
  // replaces exactly the corners.
  p.setRenderHint(QPainter::Antialiasing, false);
  QLinearGradient fill(0, 0, 0, 40);
  fill.setColorAt(0, QColor(look.top));
  fill.setColorAt(1, QColor(look.bottom));
  p.setBrush(fill);
  p.setPen(QColor(look.border));
  // The box spans 0..39 inclusive with 7-pixel corner radii. Only the corners outside the arc keep
  // the key colour.
  p.drawRoundedRect(QRect(0, 0, 39, 39), 7, 7);
  p.setPen(QColor(look.top).lighter(115));
  // A one-pixel highlight line, 15% lighter than the top colour, runs just inside the top edge
  // between the corner curves.
  p.drawLine(6, 1, 33, 1);
  return picture;
}

QImage TKVPanelSettingsForm::TaskbarPicture() {
  QImage picture(600, 35, QImage::Format_RGB32);
  QPainter p(&picture);
  QLinearGradient bar(0, 0, 0, 35);
  bar.setColorAt(0, QColor(0x3c, 0x81, 0xf3));
  bar.setColorAt(0.15, QColor(0x29, 0x5f, 0xd6));
  bar.setColorAt(1, QColor(0x1e, 0x4f, 0xc4));
  p.fillRect(picture.rect(), bar);
  p.setPen(QColor(0x6d, 0xa0, 0xf7));
  p.drawLine(0, 0, 599, 0);
  // The notification area at the right end, with two icons left of the clock's place.
  QLinearGradient tray(0, 0, 0, 35);
  tray.setColorAt(0, QColor(0x1c, 0x9c, 0xf0));
  tray.setColorAt(1, QColor(0x10, 0x7a, 0xd8));
  // The tray part covers x 300–599. Its icons end at x 342, and x 350–355 is where TrayClockChange
  // lines up the clock's box or label.
  p.fillRect(QRect(300, 1, 300, 34), tray);
  p.setPen(QColor(0x0b, 0x4a, 0x9e));
  p.drawLine(300, 1, 300, 34);
  p.setPen(QColor(0x5c, 0xc0, 0xff));
  p.drawLine(301, 1, 301, 34);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf2, 0xf2, 0xf2));
  p.drawEllipse(QRect(310, 13, 13, 13));
  p.setBrush(QColor(0x2e, 0xa0, 0x43));
  p.drawEllipse(QRect(313, 16, 7, 7));
  p.setBrush(QColor(0xf6, 0xc3, 0x2b));
  p.drawRoundedRect(QRect(330, 14, 12, 11), 2, 2);
  return picture;
}

QIcon TKVPanelSettingsForm::ListImage(int index) {
  struct Look {
    int index;
    QRgb color;
    const char* letter;
  };
  // Icons exist only for indices 2–5. Any other index falls through to an empty QIcon.
  static constexpr Look kLooks[] = {
      {2, 0x2f6fd0, "S"}, {3, 0x2e9a46, "T"}, {4, 0xd9822b, "D"}, {5, 0x8a4fc1, "N"}};
  for (const Look& look : kLooks) {
    if (look.index != index) continue;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(look.color));
    // The circle is inset half a pixel so its antialiased edge stays inside the 16 × 16 pixmap.
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QFont f = p.font();
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromLatin1(look.letter));
    p.end();
    return QIcon(pixmap);
  }
  return QIcon();
}

QString TKVPanelSettingsForm::shortTime() const {
  return shortTimeOf(localNow());
}

// Built from the options' current state. With date, weekday and seconds all checked, the result is
// short weekday, a space, short date, a space, then the long time format.
QString TKVPanelSettingsForm::TrayClockText() const {
  const QDateTime now = localNow();
  const QLocale locale = QLocale();
  QString text;
  // The weekday shows only together with the date.
  if (TrayClockDateBtn->isChecked()) {
    if (TrayClockWeekdayBtn->isChecked())
      text += locale.toString(now.date(), QStringLiteral("ddd")) + u' ';
    text += locale.toString(now.date(), QLocale::ShortFormat) + u' ';
  }
  // Seconds need LongTimeFormat, because the short format used otherwise usually leaves them out.
  text += TrayClockSecondsBtn->isChecked() ? locale.toString(now.time(), LongTimeFormat(locale))
                                           : shortTimeOf(now);
  return text;
}

// Repositions and restyles the preview for the chosen layout, marks the combo as edited and sets
// TrayClockChanged.
void TKVPanelSettingsForm::TrayClockChange() {
  EditChanged(TrayClockLayoutCombo);
  const int layout = TrayClockLayoutCombo->currentIndex();
  TrayClockBorderPanel->setVisible(layout > 0);
  TrayClockLabel->setVisible(layout == 0);

  const int panelWidth = TrayClockPreviewPanel->width();
  const int panelHeight = TrayClockPreviewPanel->height();
  const int imageHeight = TrayClockPreviewImage->height();
  // With the 42-pixel panel and 35-pixel taskbar picture, imageTop is 7: the picture sits at the
  // bottom edge.
  const int imageTop = panelHeight - imageHeight;

  if (layout <= 0) {
    TrayClockLabel->setText(shortTime());
    TrayClockLabel->adjustSize();
    // The label's right edge stays 14 pixels from the panel's right edge. Moving the picture to
    // left − 355 puts its x 355 under the label, just right of the tray icons.
    const int left = panelWidth - TrayClockLabel->width() - 14;
    const int top = (imageHeight - TrayClockLabel->height()) / 2 + imageTop + 2;
    TrayClockLabel->move(left, top);
    TrayClockPreviewImage->move(left - 355, imageTop);
  } else {
    const QString text = TrayClockText();
    const int size = TrayClockSizeEdit->value();
    QFont display = TrayClockDisplayPanel->font();
    TrayClockDisplayPanel->FontColor = TrayClockTextColorPanel->Color();
    display.setPixelSize(size);
    // Only measureFont_ sets the box width. The display font may be changed below, e.g. forced to
    // 12 pixels bold for a predefined layout.
    measureFont_.setPixelSize(size);
    TrayClockDisplayPanel->Caption = text;
    int boxWidth = 0;
    if (layout == 1) {
      TrayPreviewPaintPanel->show();
      TrayClockBorderPanel->SetBorderWidth(0);
      display.setPixelSize(12);
      display.setBold(true);
      TrayClockDisplayPanel->setFont(display);
      TrayPreviewPaintPanel->update();
      // For example, 40 pixels of text gives a box 82 wide (42 of padding). On the 374-pixel panel
      // that box starts at 374 − 82 − 7 = 285.
      boxWidth = QFontMetrics(measureFont_).horizontalAdvance(text) + 42;
    } else {
      TrayPreviewPaintPanel->hide();
      TrayClockBorderPanel->Color = TrayClockBorderColorPanel->Color();
      TrayClockBorderPanel->SetBorderWidth(
          TrayClockNoBorderBtn->isChecked() ? 0 : TrayClockWidthEdit->value());
      // "Transparent" is previewed with the fixed preview background colour, not by real
      // transparency.
      TrayClockDisplayPanel->Color = TrayClockTransparentBtn->isChecked()
                                         ? ColorFromTColor(kTrayPreviewBackground)
                                         : TrayClockBackgroundColorPanel->Color();
      const bool bold = TrayClockBoldBtn->isChecked();
      display.setBold(bold);
      measureFont_.setBold(bold);
      TrayClockDisplayPanel->setFont(display);
      // Custom boxes get only 14 pixels of padding around the text.
      boxWidth = QFontMetrics(measureFont_).horizontalAdvance(text) + 14;
    }
    const int left = panelWidth - boxWidth - 7;
    // The box starts 7 pixels below the top of the picture and ends at the panel's bottom; with
    // imageTop 7 that is y 14 and height 28.
    TrayClockBorderPanel->setGeometry(left, imageTop + 7, boxWidth, imageHeight - 7);
    TrayClockPreviewImage->move(left - 350, imageTop);
    TrayClockBorderPanel->update();
    TrayClockDisplayPanel->update();
  }
  TrayClockChanged = true;
}

void TKVPanelSettingsForm::PreviewTimerTimer() {
  // A visible border panel means a predefined or custom layout; otherwise only the plain label is
  // shown.
  if (!TrayClockBorderPanel->isHidden()) {
    const QString text = TrayClockText();
    // Repainting is skipped unless the text has changed, which at the short format happens about
    // once a minute.
    if (text != TrayClockDisplayPanel->Caption) {
      TrayClockDisplayPanel->Caption = text;
      TrayClockDisplayPanel->update();
    }
    // A predefined layout draws the text itself, so it follows the clock on every tick.
    TrayPreviewPaintPanel->update();
  } else {
    const QString text = shortTime();
    if (TrayClockLabel->text() != text) {
      TrayClockLabel->setText(text);
      TrayClockLabel->adjustSize();
    }
  }
}

// The dialog is modal. Cancelling keeps the swatch colour and skips the refresh; accepting
// refreshes the whole preview.
void TKVPanelSettingsForm::pickColor(TKVColorPanel* swatch) {
  ColorDialog->setCurrentColor(swatch->Color());
  if (ColorDialog->exec() != QDialog::Accepted) return;
  swatch->SetColor(ColorDialog->selectedColor());
  TrayClockChange();
}

void TKVPanelSettingsForm::TrayClockTextColorPanelClick() {
  pickColor(TrayClockTextColorPanel);
}

void TKVPanelSettingsForm::TrayClockBackgroundColorPanelClick() {
  pickColor(TrayClockBackgroundColorPanel);
}

void TKVPanelSettingsForm::TrayClockBorderColorPanelClick() {
  pickColor(TrayClockBorderColorPanel);
}

// Every entry shows weekday, date and short time, whatever the option boxes say. This lets each
// layout be compared with the same text.
void TKVPanelSettingsForm::TraySkinListDrawItem(QPainter& canvas, int index, int width, int height,
                                                bool selected) {
  QFont font = TrayClockDisplayPanel->font();
  canvas.setFont(font);
  const QColor color = index >= 0 && index < kTrayLayoutCount
                           ? ColorFromTColor(TrayLayoutTextColors[size_t(index)].list)
                           : QColor(Qt::black);
  const QDateTime now = localNow();
  const QLocale locale = QLocale();
  const QString text = locale.toString(now.date(), QStringLiteral("ddd")) + QStringLiteral(", ") +
                       locale.toString(now.date(), QLocale::ShortFormat) + u' ' + shortTimeOf(now);
  const QFontMetrics metrics(font);
  const int x = (width - metrics.horizontalAdvance(text)) / 2;
  const int y = (height - metrics.height()) / 2;
  // The 30-pixel layout strip is centred vertically. PaintTrayLayout later insets it by 20 pixels
  // on each side, e.g. 160 wide in a 200-pixel row.
  const int stripTop = (height - 30) / 2;

  // The list's base colour is both the row fill and the replacement for the key colour, so layout
  // corners blend into the list.
  const QColor window = TraySkinList->palette().color(QPalette::Base);
  // A selected entry leaves a one-pixel margin of the list's selection around it.
  if (selected)
    canvas.fillRect(QRect(1, 1, width - 2, height - 2), window);
  else
    canvas.fillRect(QRect(0, 0, width, height), window);
  PaintTrayLayout(canvas, index, window, QRect(20, stripTop, width - 40, 30));
  canvas.setPen(color);
  canvas.drawText(x, y + metrics.ascent(), text);
}

void TKVPanelSettingsForm::TrayPreviewPaintPanelPaint(QPainter& canvas, const QRect& rect) {
  // The layout comes from the list's current row, and the text from the caption that
  // TrayClockChange and the timer keep up to date.
  const int layout = TraySkinList->currentRow();
  QFont font = TrayClockDisplayPanel->font();
  canvas.setFont(font);
  const QColor color = layout >= 0 && layout < kTrayLayoutCount
                           ? ColorFromTColor(TrayLayoutTextColors[size_t(layout)].preview)
                           : QColor(Qt::black);
  const QString text = TrayClockDisplayPanel->Caption;
  const QFontMetrics metrics(font);
  const int x = (rect.width() - metrics.horizontalAdvance(text)) / 2 + rect.left();
  const int y = (rect.height() - metrics.height()) / 2 + rect.top();
  const QColor background = ColorFromTColor(kTrayPreviewBackground);
  canvas.fillRect(rect, background);
  PaintTrayLayout(canvas, layout, background, rect);
  canvas.setPen(color);
  canvas.drawText(x, y + metrics.ascent(), text);
}

// The source rectangle is scaled into width × height at (x, y). Note that height comes before
// width in the arguments.
void TKVPanelSettingsForm::DrawLayoutSlice(QPainter& canvas, int x, const QImage& picture,
                                           const QRect& source, int height, int width, int y) {
  canvas.drawImage(QRect(x, y, width, height), picture, source);
}

// Draws the layout picture stretched to rect in nine slices: fixed-size corners, edges stretched
// one pixel line at a time, and a middle filled from the picture's centre column.
void TKVPanelSettingsForm::PaintTrayLayout(QPainter& canvas, int layoutIndex,
                                           const QColor& background, const QRect& rect) {
  if (layoutIndex < 0 || layoutIndex >= SkinImages.size()) return;
  // scanLine on this local image detaches it, so the picture kept in SkinImages keeps its key
  // colour.
  QImage picture = SkinImages[layoutIndex].convertToFormat(QImage::Format_RGB32);
  const int W = picture.width(), H = picture.height();
  const int k = kCornerWidth;
  const int left = rect.left(), top = rect.top();
  const int right = left + rect.width(), bottom = top + rect.height();
  // c is the corner height. For the 40-pixel picture and a 30-pixel strip, c = 30 / 2 − 1 = 14 and
  // m0 = 12. A strip 40 or taller gives c = 9 and m0 = 22.
  const int c = rect.height() < H ? rect.height() / 2 - 1 : H / 2 / 2 - 1;
  const int m0 = H - 2 * c;
  // A strip too small for its corners has nothing to show.
  if (c < 1 || m0 < 1 || rect.width() < 2 * k) return;

  // The alpha bits are forced on both sides of the comparison, so any stored alpha in RGB32 pixels
  // cannot prevent a match.
  const QRgb bg = background.rgb() | 0xFF000000;
  for (int y = 0; y < H; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < W; ++x)
      if ((line[x] | 0xFF000000) == kKeyColor) line[x] = bg;
  }

  // Corners.
  DrawLayoutSlice(canvas, left, picture, QRect(0, 0, k, c), c, k, top);
  DrawLayoutSlice(canvas, right - k, picture, QRect(W - k, 0, k, c), c, k, top);
  DrawLayoutSlice(canvas, right - k, picture, QRect(W - k, H - c, k, c), c, k, bottom - c);
  DrawLayoutSlice(canvas, left, picture, QRect(0, H - c, k, c), c, k, bottom - c);
  // Top and bottom edges, a column at a time.
  for (int x = left + k; x < right - k; ++x) {
    // The picture's centre column, top and bottom c rows, is repeated once for each pixel of the
    // strip's width.
    DrawLayoutSlice(canvas, x, picture, QRect(W / 2, 0, 1, c), c, 1, top);
    DrawLayoutSlice(canvas, x, picture, QRect(W / 2, H - c, 1, c), c, 1, bottom - c);
  }
  // Left and right edges, a row at a time.
  for (int y = top + c; y < bottom - c; ++y) {
    DrawLayoutSlice(canvas, left, picture, QRect(0, H / 2, k, 1), 1, k, y);
    DrawLayoutSlice(canvas, right - k, picture, QRect(W - k, H / 2, k, 1), 1, k, y);
  }
  // The middle in bands of the picture's middle height; a last shorter band is squeezed.
  int m = m0;
  for (int y = top + c; y < bottom - c; y += m) {
    // With a 30-pixel strip and c = 14, only 2 rows remain for the middle. The first band is cut
    // to m = 2, so 12 source rows are squeezed into 2.
    if (y + m >= bottom - c) m = bottom - c - y;
    for (int x = left + k; x < right - k; ++x)
      DrawLayoutSlice(canvas, x, picture, QRect(W / 2, c, 1, m0), m, 1, y);
  }
}
