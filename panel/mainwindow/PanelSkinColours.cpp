// The main window's colours that follow the skin.
#include "panel/mainwindow/PanelSkinColours.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <vector>

#include "components/controls/ADigitalDisplay.h"
#include "panel/mainwindow/KelvanePanelDisplay.h"
#include "panel/skinpack/SkinPack.h"

namespace {

// The least contrast against their background that unlit labels and tool icons keep (3:1
// is the floor for text this size; a little above it, for the shades a gradient adds).
constexpr double kReadableContrast = 3.3;

// Relative luminance and contrast ratio of two colours, as the accessibility guidelines
// define them.
double luminance(const QColor& c) {
  auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mixed(const QColor& from, const QColor& to, double share) {
  auto mix = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                mix(from.blue(), to.blue()));
}

// The colours the skin draws as a widget's background under a rectangle of it. The style
// draws into a picture of its own: the widget itself is not painted.
std::vector<QColor> groundUnder(QWidget* widget, const QRect& rect) {
  std::vector<QColor> colours;
  if (rect.isEmpty()) return colours;
  widget->ensurePolished();
  QImage image(widget->size(), QImage::Format_RGB32);
  image.fill(widget->palette().color(QPalette::Window));
  {
    QPainter p(&image);
    QStyleOption option;
    option.initFrom(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &p, widget);
  }
  image = image.copy(rect);
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.emplace_back(image.pixel(x, y));
  return colours;
}

QColor average(const std::vector<QColor>& colours) {
  if (colours.empty()) return QColor();
  double r = 0, g = 0, b = 0;
  for (const QColor& c : colours) {
    r += c.red();
    g += c.green();
    b += c.blue();
  }
  const double n = double(colours.size());
  return QColor(int(r / n), int(g / n), int(b / n));
}

double leastContrast(const QColor& colour, const std::vector<QColor>& grounds) {
  double least = 21.0;
  for (const QColor& g : grounds) least = std::min(least, contrastRatio(colour, g));
  return least;
}

// A colour between text and ground, as near the ground as a readable contrast to every
// ground colour allows: it stands back from the text and can still be read.
QColor fadedTowards(const QColor& text, const std::vector<QColor>& grounds) {
  const QColor ground = average(grounds);
  QColor best = text;
  for (int step = 1; step < 20; ++step) {
    const QColor candidate = mixed(text, ground, step / 20.0);
    if (leastContrast(candidate, grounds) < kReadableContrast) break;
    best = candidate;
  }
  return best;
}

// How an icon stands out from a ground: the middle of the contrasts its drawn pixels have.
double iconContrast(const QIcon& icon, const QSize& size, const QColor& ground) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(ground);
  {
    QPainter p(&image);
    icon.paint(&p, image.rect());
  }
  std::vector<double> ratios;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (QColor(image.pixel(x, y)) != ground)
        ratios.push_back(contrastRatio(QColor(image.pixel(x, y)), ground));
  if (ratios.empty()) return 21.0;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  return ratios[ratios.size() / 2];
}

// The settings' own picture in one colour, for grounds the style's picture (a page whose
// inside is as light as most tool bars) cannot stand out from: three sliders.
QIcon slidersIcon(const QSize& size, const QColor& colour) {
  QIcon out;
  for (int scale : {1, 2}) {
    QPixmap pixmap(size * scale);
    pixmap.fill(Qt::transparent);
    {
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      p.scale(scale * size.width() / 16.0, scale * size.height() / 16.0);
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      const struct { double y, knob; } sliders[] = {{3.5, 10}, {8, 4}, {12.5, 8}};
      for (const auto& s : sliders) {
        p.drawRect(QRectF(1, s.y - 0.75, 14, 1.5));
        p.drawRoundedRect(QRectF(s.knob - 2, s.y - 2.5, 4, 5), 1, 1);
      }
    }
    pixmap.setDevicePixelRatio(scale);
    out.addPixmap(pixmap);
  }
  return out;
}

// The icon's shape in one colour.
QIcon tinted(const QIcon& icon, const QSize& size, const QColor& colour) {
  QIcon out;
  for (int scale : {1, 2}) {
    QImage image = icon.pixmap(size * scale).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        line[x] = qRgba(colour.red(), colour.green(), colour.blue(), qAlpha(line[x]));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    out.addPixmap(pixmap);
  }
  return out;
}

}  // namespace

TPanelSkinColours::TPanelSkinColours(TPanelSkinColoursWindow window) : w_(std::move(window)) {}

QList<QLabel*> TPanelSkinColours::statusLabels() const {
  return {w_.Local.UpperLabel, w_.Local.LowerLabel, w_.Server.UpperLabel, w_.Server.LowerLabel,
          w_.Diff.SyncLabel,   w_.Diff.ApproxLabel, w_.Diff.MinLabel,     w_.Diff.MaxLabel};
}

void TPanelSkinColours::Apply() {
  for (TbsSkinPanel* panel : {w_.Local.Panel, w_.Server.Panel, w_.Diff.Panel}) {
    const QColor colour = panel->SkinTextColor();
    for (TADigitalDisplay* d : panel->findChildren<TADigitalDisplay*>()) d->SetDigitColor(colour);
  }
  w_.Diff.SyncDisplay->SetCaption(QString());

  // Unlit labels stand back from the displays' text in every skin, yet stay readable: the
  // text's colour faded towards what the panels draw behind the labels.
  const QColor previous = w_.Display->DimColour;
  std::vector<QColor> grounds;
  for (QLabel* label : statusLabels()) {
    const std::vector<QColor> under = groundUnder(label->parentWidget(), label->geometry());
    grounds.insert(grounds.end(), under.begin(), under.end());
  }
  w_.Display->DimColour = fadedTowards(w_.Local.Panel->SkinTextColor(), grounds);
  for (QLabel* label : statusLabels()) {
    const QColor colour = TKelvanePanelDisplay::LabelColour(label);
    const bool unlit = colour.isValid() && previous.isValid() && colour == previous;
    w_.Display->SetLabelState(label, !unlit);
  }
  // The style's icons keep their colours where the tool bar lets them stand out; on a ground
  // too near them they take the caption's colour.
  const TPanelToolBar& tools = w_.ToolBar;
  const struct {
    QToolButton* button;
    int image;
  } buttons[] = {{tools.UpdateBtn, 0},
                 {tools.ServiceStartBtn, 1},
                 {tools.ServiceStopBtn, 2},
                 {tools.OptionBtn, 3}};
  for (const auto& t : buttons) {
    const QIcon icon = w_.ActiveImages.value(t.image);
    t.button->ensurePolished();
    const QRect iconRect = static_cast<TbsSkinToolButton*>(t.button)->IconRect().translated(
        t.button->geometry().topLeft());
    const QColor ground = average(groundUnder(tools.Bar, iconRect));
    const QSize size = t.button->iconSize();
    const bool readable =
        !ground.isValid() || iconContrast(icon, size, ground) >= kReadableContrast;
    const QColor caption = t.button->palette().color(QPalette::Active, QPalette::ButtonText);
    t.button->setIcon(readable                      ? icon
                      : t.button == tools.OptionBtn ? slidersIcon(size, caption)
                                                    : tinted(icon, size, caption));
  }
}
