// The settings dialog's Tray Clock page: its controls, how they are filled and stored, the
// preview of the taskbar with the tray clock as the page's options make it look, the list of
// predefined layouts, and the pictures both are drawn from.
#include "panel/settingsform/KVSettingsTrayClockPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "panel/settingsform/KVColorPanel.h"
#include "panel/settingsform/KVPlainPanel.h"
#include "panel/settingsform/SettingsFormControls.h"
#include "panel/settingsform/detail/SkinListDelegate.h"
#include "platform/clock/clock.h"
#include "settings/TimeFormats.h"

using namespace settingsform;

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

// The taskbar of the preview, and the clock's box in it, as tall as a clock of the usual
// sizes needs; a taller clock makes both taller.
constexpr int kTaskbarHeight = 35;
constexpr int kTaskbarClockHeight = kTaskbarHeight - 7;

// Width of a layout's corners in the nine-slice drawing.
constexpr int kCornerWidth = 10;

// The local time as the panel's clock has it (a simulated clock of a stage included).
QDateTime localNow() {
  const platform::DateTimeParts p =
      platform::unixMsToParts(platform::dateTimeToUnixMs(platform::nowLocal()));
  return QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second));
}

// The clock texts are in the system's formats, with the day and month names (and the marks
// of a 12-hour clock) of the dialog's language.
QString shortTimeOf(const QDateTime& now, const QLocale& names) {
  return names.toString(now.time(), QLocale().timeFormat(QLocale::ShortFormat));
}

QString shortDateOf(const QDateTime& now, const QLocale& names) {
  return names.toString(now.date(), QLocale().dateFormat(QLocale::ShortFormat));
}

// How each predefined layout looks: a rounded box, its top and bottom colour and its border.
struct LayoutLook {
  QRgb top, bottom, border;
};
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

TKVSettingsTrayClockPage::TKVSettingsTrayClockPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TrayTab"));
  TrayGroup = makeGroup(this, "TrayGroup", "Tray Clock Settings");
  createPreview();
  measureFont_ = font();
  TrayClockLayoutLabel = makeLabel(TrayGroup, "TrayClockLayoutLabel", "Clock layout:");
  TrayClockLayoutCombo =
      makeCombo(TrayGroup, "TrayClockLayoutCombo",
                {QStringLiteral("Do not show Tray Clock"), QStringLiteral("Use predefined Layout"),
                 QStringLiteral("Use custom Layout Settings")});
  createSkinPanel();
  createCustomPanel();
  TrayClockOptionsLabel = makeLabel(TrayGroup, "TrayClockOptionsLabel", "Options:");
  TrayClockDateBtn = makeCheck(TrayGroup, "TrayClockDateBtn", "Show date");
  TrayClockSecondsBtn = makeCheck(TrayGroup, "TrayClockSecondsBtn", "Show seconds");
  TrayClockWeekdayBtn = makeCheck(TrayGroup, "TrayClockWeekdayBtn", "Show weekday");

  auto* tg = new QVBoxLayout(TrayGroup);
  tg->addWidget(TrayClockPreviewLabel);
  tg->addWidget(TrayClockPreview);
  tg->addLayout(row({TrayClockLayoutLabel, TrayClockLayoutCombo}));
  auto* place = new QGridLayout;
  place->addWidget(TrayClockSkinPanel, 0, 0);
  place->addWidget(TrayClockCustomPanel, 0, 0);
  tg->addLayout(place, 1);
  tg->addWidget(TrayClockOptionsLabel);
  tg->addLayout(row({TrayClockDateBtn, TrayClockSecondsBtn, TrayClockWeekdayBtn}, kIndent));
  TrayClockCustomPanel->hide();
  // The page is as wide as the wider of the two, whichever shows: choosing the custom layout
  // never makes it scroll sideways.
  for (QWidget* panel : {TrayClockSkinPanel, TrayClockCustomPanel}) {
    QSizePolicy policy = panel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    panel->setSizePolicy(policy);
  }

  NoticeLabel = makeNotice(this, "TrayNoticeLabel");

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(NoticeLabel);
  v->addWidget(TrayGroup);

  PreviewTimer = named(new QTimer(this), "PreviewTimer");
  PreviewTimer->setInterval(300);
  ColorDialog = named(new QColorDialog(this), "ColorDialog");

  connectHandlers();
}

// The taskbar as the tray clock will sit in it, drawn anew at each change and tick.
void TKVSettingsTrayClockPage::createPreview() {
  TrayClockPreviewLabel = makeLabel(TrayGroup, "TrayClockPreviewLabel", "Preview:");
  TrayClockPreview = named(new QFrame(TrayGroup), "TrayClockPreview");
  TrayClockPreview->setFrameShape(QFrame::Box);
  TrayClockPreview->setLineWidth(1);
  TrayClockPreview->setFixedSize(376, 44);
  TrayClockPreviewPanel = named(new TKVPlainPanel(TrayClockPreview), "TrayClockPreviewPanel");
  TrayClockPreviewPanel->setGeometry(1, 1, 374, 42);
  TrayClockPreviewPanel->Color = QColor(0x3a, 0x6e, 0xa5);  // the desktop behind the taskbar
  TrayClockPreviewPanel->SetBorderWidth(1);
  TrayClockPreviewImage = named(new QLabel(TrayClockPreviewPanel), "TrayClockPreviewImage");
  TrayClockPreviewImage->setPixmap(QPixmap::fromImage(TaskbarPicture()));
  TrayClockPreviewImage->setFixedSize(TrayClockPreviewImage->pixmap().size());
  TrayClockLabel =
      named(new QLabel(QStringLiteral("00:00"), TrayClockPreviewPanel), "TrayClockLabel");
  {
    QPalette pal = TrayClockLabel->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    TrayClockLabel->setPalette(pal);
    QFont f = TrayClockLabel->font();
    f.setPointSize(8);
    TrayClockLabel->setFont(f);
    TrayClockLabel->setAttribute(Qt::WA_TranslucentBackground);
    TrayClockLabel->adjustSize();
    TrayClockLabel->hide();
  }
  TrayClockBorderPanel = named(new TKVPlainPanel(TrayClockPreviewPanel), "TrayClockBorderPanel");
  TrayClockBorderPanel->setGeometry(0, 0, 185, 35);
  TrayClockBorderPanel->Color = QColor(0, 255, 0);
  TrayClockBorderPanel->SetBorderWidth(1);
  TrayClockBorderPanel->hide();
  TrayClockDisplayPanel = named(new TKVPlainPanel(TrayClockBorderPanel), "TrayClockDisplayPanel");
  TrayClockBorderPanel->ClientChild = TrayClockDisplayPanel;
  TrayClockDisplayPanel->Color = Qt::black;
  TrayClockDisplayPanel->FontColor = QColor(0, 255, 0);
  {
    QFont f = TrayClockDisplayPanel->font();
    f.setPointSize(8);
    TrayClockDisplayPanel->setFont(f);
  }
  TrayPreviewPaintPanel = named(new TKVPlainPanel(TrayClockDisplayPanel), "TrayPreviewPaintPanel");
  TrayClockDisplayPanel->ClientChild = TrayPreviewPaintPanel;
  TrayPreviewPaintPanel->OnPaint = [this](QPainter& canvas, const QRect& rect) {
    TrayPreviewPaintPanelPaint(canvas, rect);
  };
  TrayClockBorderPanel->SetBorderWidth(1);
  TrayClockDisplayPanel->SetBorderWidth(0);
}

// The predefined layouts, each drawn as it looks.
void TKVSettingsTrayClockPage::createSkinPanel() {
  TrayClockSkinPanel = named(new QWidget(TrayGroup), "TrayClockSkinPanel");
  TraySkinListLabel = makeLabel(TrayClockSkinPanel, "TraySkinListLabel", "Layout list:");
  TraySkinList = named(new QListWidget(TrayClockSkinPanel), "TraySkinList");
  for (int i = 1; i <= kTrayLayoutCount; ++i) TraySkinList->addItem(QString::number(i));
  TraySkinList->setItemDelegate(new TSkinListDelegate(this, TraySkinList));
  TraySkinList->setUniformItemSizes(true);
  TraySkinList->setSelectionMode(QAbstractItemView::SingleSelection);
  TraySkinList->setMinimumHeight(104);
  TraySkinList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int i = 0; i < kTrayLayoutCount; ++i) SkinImages.append(LayoutPicture(i));
  auto* sp = new QVBoxLayout(TrayClockSkinPanel);
  sp->setContentsMargins(0, 0, 0, 0);
  sp->addWidget(TraySkinListLabel);
  sp->addWidget(TraySkinList, 1);
}

// A layout of the user's own: size, colours, border and background.
void TKVSettingsTrayClockPage::createCustomPanel() {
  TrayClockCustomPanel = named(new QWidget(TrayGroup), "TrayClockCustomPanel");
  QWidget* cp = TrayClockCustomPanel;
  borderGroup_ = new QButtonGroup(this);
  backgroundGroup_ = new QButtonGroup(this);
  TrayClockSizeLabel = makeLabel(cp, "TrayClockSizeLabel", "Display size:");
  TrayClockSizeEdit = makeSpin(cp, "TrayClockSizeEdit", 6, 48);
  TrayClockBoldBtn = makeCheck(cp, "TrayClockBoldBtn", "Bold");
  TrayClockTextColorLabel = makeLabel(cp, "TrayClockTextColorLabel", "Display color:");
  TrayClockTextColorPanel = named(new TKVColorPanel(cp), "TrayClockTextColorPanel");
  TrayClockBorderLabel = makeLabel(cp, "TrayClockBorderLabel", "Border:");
  TrayClockNoBorderBtn = makeRadio(cp, "TrayClockNoBorderBtn", "No border", borderGroup_);
  TrayClockBorderColorBtn = makeRadio(cp, "TrayClockBorderColorBtn", "Color:", borderGroup_);
  TrayClockBorderColorPanel = named(new TKVColorPanel(cp), "TrayClockBorderColorPanel");
  TrayClockWidthLabel = makeLabel(cp, "TrayClockWidthLabel", "Width");
  TrayClockWidthEdit = makeSpin(cp, "TrayClockWidthEdit", 1, 10);
  TrayClockBackgroundLabel = makeLabel(cp, "TrayClockBackgroundLabel", "Background:");
  TrayClockTransparentBtn =
      makeRadio(cp, "TrayClockTransparentBtn", "Transparent", backgroundGroup_);
  TrayClockBackgroundColorBtn =
      makeRadio(cp, "TrayClockBackgroundColorBtn", "Color:", backgroundGroup_);
  TrayClockBackgroundColorPanel = named(new TKVColorPanel(cp), "TrayClockBackgroundColorPanel");
  for (TKVColorPanel* s :
       {TrayClockTextColorPanel, TrayClockBorderColorPanel, TrayClockBackgroundColorPanel})
    s->setText(QStringLiteral("Select"));
  TrayClockTextColorPanel->SetColor(Qt::black);
  TrayClockBorderColorPanel->SetColor(Qt::red);
  TrayClockBackgroundColorPanel->SetColor(Qt::black);
  auto* cg = new QGridLayout(cp);
  cg->setContentsMargins(0, 0, 0, 0);
  cg->setColumnStretch(6, 1);
  cg->addWidget(TrayClockSizeLabel, 0, 0);
  cg->addWidget(TrayClockSizeEdit, 0, 1);
  cg->addWidget(TrayClockBoldBtn, 0, 2);
  cg->addWidget(TrayClockTextColorLabel, 0, 3);
  cg->addWidget(TrayClockTextColorPanel, 0, 4);
  cg->addWidget(TrayClockBorderLabel, 1, 0);
  cg->addWidget(TrayClockNoBorderBtn, 1, 1, 1, 2);
  cg->addWidget(TrayClockBorderColorBtn, 1, 3);
  cg->addWidget(TrayClockBorderColorPanel, 1, 4);
  cg->addWidget(TrayClockWidthLabel, 1, 5);
  cg->addWidget(TrayClockWidthEdit, 1, 6, Qt::AlignLeft);
  cg->addWidget(TrayClockBackgroundLabel, 2, 0);
  cg->addWidget(TrayClockTransparentBtn, 2, 1, 1, 2);
  cg->addWidget(TrayClockBackgroundColorBtn, 2, 3);
  cg->addWidget(TrayClockBackgroundColorPanel, 2, 4);
  cg->setRowStretch(3, 1);
}

void TKVSettingsTrayClockPage::connectHandlers() {
  connect(TrayClockLayoutCombo, &QComboBox::currentIndexChanged, this,
          [this] { TrayClockChange(); });
  for (QSpinBox* s : {TrayClockSizeEdit, TrayClockWidthEdit})
    connect(s, &QSpinBox::valueChanged, this, [this] { TrayClockChange(); });
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           TrayClockNoBorderBtn, TrayClockBorderColorBtn, TrayClockTransparentBtn,
           TrayClockBackgroundColorBtn, TrayClockBoldBtn, TrayClockDateBtn, TrayClockSecondsBtn,
           TrayClockWeekdayBtn})
    connect(b, &QAbstractButton::toggled, this, [this] { TrayClockChange(); });
  connect(TraySkinList, &QListWidget::currentRowChanged, this, [this] { TrayClockChange(); });
  connect(TrayClockTextColorPanel, &TKVColorPanel::Clicked, this,
          [this] { TrayClockTextColorPanelClick(); });
  connect(TrayClockBackgroundColorPanel, &TKVColorPanel::Clicked, this,
          [this] { TrayClockBackgroundColorPanelClick(); });
  connect(TrayClockBorderColorPanel, &TKVColorPanel::Clicked, this,
          [this] { TrayClockBorderColorPanelClick(); });
  connect(PreviewTimer, &QTimer::timeout, this, [this] { PreviewTimerTimer(); });
}

void TKVSettingsTrayClockPage::ShowNotice(const QString& text) {
  showNotice(NoticeLabel, text);
}

void TKVSettingsTrayClockPage::Load(const TAKelvaneSettings& s) {
  const TAKelvaneFlags& f = s.Flags;

  // The stored layout shows also while the tray clock is off, so that choosing a layout
  // again starts from it.
  // A stored layout the list lacks (a later version's) shows as none chosen, and OK keeps it:
  // a layout is stored only when one of the list is chosen.
  bool unknownLayout = false;
  if (s.TraySkinID >= 1) {
    const auto found = TraySkinList->findItems(QString::number(s.TraySkinID), Qt::MatchExactly);
    unknownLayout = found.isEmpty();
    TraySkinList->setCurrentRow(found.isEmpty() ? -1 : TraySkinList->row(found.first()));
  }
  if (TraySkinList->currentRow() < 0 && !unknownLayout) TraySkinList->setCurrentRow(2);
  UnknownLayout = unknownLayout ? s.TraySkinID : 0;
  if (f.test(fTrayEnabled))
    TrayClockLayoutCombo->setCurrentIndex(s.TraySkinID < 1 ? 2 : 1);
  else
    TrayClockLayoutCombo->setCurrentIndex(0);
  TrayClockBoldBtn->setChecked(f.test(fTrayBold));
  showStoredValue(TrayClockSizeEdit, s.TrayTextSize);
  TrayClockTextColorPanel->SetColor(ColorFromTColor(s.TrayTextColor));
  setRadio(TrayClockTransparentBtn, f.test(fTrayTransparent));
  setRadio(TrayClockBackgroundColorBtn, !f.test(fTrayTransparent));
  TrayClockBackgroundColorPanel->SetColor(ColorFromTColor(s.TrayBgColor));
  setRadio(TrayClockNoBorderBtn, f.test(fTrayNoBorder));
  setRadio(TrayClockBorderColorBtn, !f.test(fTrayNoBorder));
  TrayClockBorderColorPanel->SetColor(ColorFromTColor(s.TrayBorderColor));
  showStoredValue(TrayClockWidthEdit, s.TrayBorderSize);
  TrayClockSecondsBtn->setChecked(f.test(fTraySeconds));
  TrayClockDateBtn->setChecked(f.test(fTrayDate));
  TrayClockWeekdayBtn->setChecked(f.test(fTrayWeekday));
}

void TKVSettingsTrayClockPage::UpdateEnabled() {
  enable({TrayClockLayoutCombo, TraySkinList, TrayClockDateBtn, TrayClockWeekdayBtn,
          TrayClockSecondsBtn},
         true);
  enable({TrayClockBackgroundColorPanel}, TrayClockBackgroundColorBtn->isChecked());
  enable({TrayClockBorderColorPanel, TrayClockWidthLabel, TrayClockWidthEdit},
         TrayClockBorderColorBtn->isChecked());

  const int layout = TrayClockLayoutCombo->currentIndex();
  TrayClockSkinPanel->setVisible(layout < 2);
  TrayClockCustomPanel->setVisible(layout == 2);
}

void TKVSettingsTrayClockPage::Store(TAKelvaneSettings& s) const {
  TAKelvaneFlags& f = s.Flags;

  const int layout = TrayClockLayoutCombo->currentIndex();
  if (layout > 0) {
    f.set(fTrayEnabled);
    if (layout == 2) {
      s.TraySkinID = 0;
    } else if (layout == 1 && TraySkinList->currentRow() >= 0) {
      int id = 0;
      s.TraySkinID = ReadDecimal(TraySkinList->currentItem()->text(), id) ? id : 5;
    }
  }
  f.set(fTrayBold, TrayClockBoldBtn->isChecked());
  s.TrayTextSize = TrayClockSizeEdit->value();
  s.TrayTextColor = TColorFromColor(TrayClockTextColorPanel->Color());
  if (TrayClockTransparentBtn->isChecked())
    f.set(fTrayTransparent);
  else
    s.TrayBgColor = TColorFromColor(TrayClockBackgroundColorPanel->Color());
  if (TrayClockNoBorderBtn->isChecked())
    f.set(fTrayNoBorder);
  else
    s.TrayBorderColor = TColorFromColor(TrayClockBorderColorPanel->Color());
  s.TrayBorderSize = TrayClockWidthEdit->value();
  f.set(fTraySeconds, TrayClockSecondsBtn->isChecked());
  f.set(fTrayDate, TrayClockDateBtn->isChecked());
  f.set(fTrayWeekday, TrayClockWeekdayBtn->isChecked());
}

QImage TKVSettingsTrayClockPage::LayoutPicture(int layoutIndex) {
  QImage picture(40, 40, QImage::Format_RGB32);
  picture.fill(kKeyColor);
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
  p.drawRoundedRect(QRect(0, 0, 39, 39), 7, 7);
  p.setPen(QColor(look.top).lighter(115));
  p.drawLine(6, 1, 33, 1);
  return picture;
}

QImage TKVSettingsTrayClockPage::TaskbarPicture(int height) {
  const int h = std::max(35, height);
  QImage picture(600, h, QImage::Format_RGB32);
  QPainter p(&picture);
  QLinearGradient bar(0, 0, 0, h);
  bar.setColorAt(0, QColor(0x3c, 0x81, 0xf3));
  bar.setColorAt(0.15, QColor(0x29, 0x5f, 0xd6));
  bar.setColorAt(1, QColor(0x1e, 0x4f, 0xc4));
  p.fillRect(picture.rect(), bar);
  p.setPen(QColor(0x6d, 0xa0, 0xf7));
  p.drawLine(0, 0, 599, 0);
  // The notification area at the right end, with two icons left of the clock's place.
  QLinearGradient tray(0, 0, 0, h);
  tray.setColorAt(0, QColor(0x1c, 0x9c, 0xf0));
  tray.setColorAt(1, QColor(0x10, 0x7a, 0xd8));
  p.fillRect(QRect(300, 1, 300, h - 1), tray);
  p.setPen(QColor(0x0b, 0x4a, 0x9e));
  p.drawLine(300, 1, 300, h - 1);
  p.setPen(QColor(0x5c, 0xc0, 0xff));
  p.drawLine(301, 1, 301, h - 1);
  // The icons keep their size in the middle of a taller bar.
  const int dy = (h - 35) / 2;
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xf2, 0xf2, 0xf2));
  p.drawEllipse(QRect(310, 13 + dy, 13, 13));
  p.setBrush(QColor(0x2e, 0xa0, 0x43));
  p.drawEllipse(QRect(313, 16 + dy, 7, 7));
  p.setBrush(QColor(0xf6, 0xc3, 0x2b));
  p.drawRoundedRect(QRect(330, 14 + dy, 12, 11), 2, 2);
  return picture;
}

QString TKVSettingsTrayClockPage::shortTime() const {
  return shortTimeOf(localNow(), NameLocale);
}

QString TKVSettingsTrayClockPage::TrayClockText() const {
  const QDateTime now = localNow();
  QString text;
  // The weekday shows only together with the date.
  if (TrayClockDateBtn->isChecked()) {
    if (TrayClockWeekdayBtn->isChecked())
      text += NameLocale.toString(now.date(), QStringLiteral("ddd")) + u' ';
    text += shortDateOf(now, NameLocale) + u' ';
  }
  text += TrayClockSecondsBtn->isChecked()
              ? NameLocale.toString(now.time(), LongTimeFormat(QLocale()))
              : shortTimeOf(now, NameLocale);
  return text;
}

// The box of the clock as wide and tall as its text in the face, with the padding and the
// border round it. A box wider than the preview has room for is drawn in a smaller face, so
// the preview always shows the clock whole.
QSize TKVSettingsTrayClockPage::fitClockBox(const QString& text, QFont& face, int padding,
                                            int border) {
  const int room = TrayClockPreviewPanel->width() - 14;
  auto width = [&] { return QFontMetrics(face).horizontalAdvance(text) + padding + 2 * border; };
  while (width() > room && face.pixelSize() > 6) face.setPixelSize(face.pixelSize() - 1);
  return QSize(width(), std::max(kTaskbarClockHeight, QFontMetrics(face).height() + 2 * border));
}

// The preview grows with the taskbar, which grows with a clock taller than it.
void TKVSettingsTrayClockPage::setTaskbarHeight(int height) {
  if (TrayClockPreviewImage->height() == height) return;
  TrayClockPreviewImage->setPixmap(QPixmap::fromImage(TaskbarPicture(height)));
  TrayClockPreviewImage->setFixedSize(TrayClockPreviewImage->pixmap().size());
  TrayClockPreview->setFixedHeight(height + 9);
  TrayClockPreviewPanel->resize(TrayClockPreviewPanel->width(), height + 7);
}

void TKVSettingsTrayClockPage::TrayClockChange() {
  emit Changed(TrayClockLayoutCombo);
  const int layout = TrayClockLayoutCombo->currentIndex();
  TrayClockBorderPanel->setVisible(layout > 0);
  TrayClockLabel->setVisible(layout == 0);

  const int panelWidth = TrayClockPreviewPanel->width();
  if (layout <= 0) {
    setTaskbarHeight(kTaskbarHeight);
    const int imageHeight = TrayClockPreviewImage->height();
    const int imageTop = TrayClockPreviewPanel->height() - imageHeight;
    TrayClockLabel->setText(shortTime());
    TrayClockLabel->adjustSize();
    const int left = panelWidth - TrayClockLabel->width() - 14;
    const int top = (imageHeight - TrayClockLabel->height()) / 2 + imageTop + 2;
    TrayClockLabel->move(left, top);
    TrayClockPreviewImage->move(left - 355, imageTop);
  } else {
    const QString text = TrayClockText();
    TrayClockDisplayPanel->FontColor = TrayClockTextColorPanel->Color();
    TrayClockDisplayPanel->Caption = text;
    // A predefined layout draws its text in 12 pixels bold; a custom one in the size and
    // style chosen, inside its border.
    QFont face = measureFont_;
    QSize box;
    int border = 0;
    if (layout == 1) {
      TrayPreviewPaintPanel->show();
      face.setPixelSize(12);
      face.setBold(true);
      box = fitClockBox(text, face, 42, 0);
    } else {
      TrayPreviewPaintPanel->hide();
      border = TrayClockNoBorderBtn->isChecked() ? 0 : TrayClockWidthEdit->value();
      TrayClockBorderPanel->Color = TrayClockBorderColorPanel->Color();
      TrayClockDisplayPanel->Color = TrayClockTransparentBtn->isChecked()
                                         ? ColorFromTColor(kTrayPreviewBackground)
                                         : TrayClockBackgroundColorPanel->Color();
      face.setPixelSize(TrayClockSizeEdit->value());
      face.setBold(TrayClockBoldBtn->isChecked());
      box = fitClockBox(text, face, 14, border);
    }
    QFont display = TrayClockDisplayPanel->font();
    display.setPixelSize(face.pixelSize());
    display.setBold(face.bold());
    TrayClockDisplayPanel->setFont(display);
    setTaskbarHeight(box.height() + 7);
    const int imageTop = TrayClockPreviewPanel->height() - TrayClockPreviewImage->height();
    const int left = panelWidth - box.width() - 7;
    TrayClockBorderPanel->setGeometry(left, imageTop + 7, box.width(), box.height());
    // Placed after the box, so the text's room follows its size also while the page is
    // hidden (a hidden panel hears of its new size only when it shows).
    TrayClockBorderPanel->SetBorderWidth(border);
    TrayClockPreviewImage->move(left - 350, imageTop);
    TrayPreviewPaintPanel->update();
    TrayClockBorderPanel->update();
    TrayClockDisplayPanel->update();
  }
  emit LookChanged();
}

void TKVSettingsTrayClockPage::PreviewTimerTimer() {
  if (!TrayClockBorderPanel->isHidden()) {
    const QString text = TrayClockText();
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

void TKVSettingsTrayClockPage::pickColor(TKVColorPanel* swatch) {
  ColorDialog->setCurrentColor(swatch->Color());
  if (ColorDialog->exec() != QDialog::Accepted) return;
  swatch->SetColor(ColorDialog->selectedColor());
  TrayClockChange();
}

void TKVSettingsTrayClockPage::TrayClockTextColorPanelClick() {
  pickColor(TrayClockTextColorPanel);
}

void TKVSettingsTrayClockPage::TrayClockBackgroundColorPanelClick() {
  pickColor(TrayClockBackgroundColorPanel);
}

void TKVSettingsTrayClockPage::TrayClockBorderColorPanelClick() {
  pickColor(TrayClockBorderColorPanel);
}

QString TKVSettingsTrayClockPage::LayoutListText() const {
  const QDateTime now = localNow();
  return NameLocale.toString(now.date(), QStringLiteral("ddd")) + QStringLiteral(", ") +
         shortDateOf(now, NameLocale) + u' ' + shortTimeOf(now, NameLocale);
}

void TKVSettingsTrayClockPage::TraySkinListDrawItem(QPainter& canvas, int index, int width,
                                                    int height, bool selected) {
  QFont font = TrayClockDisplayPanel->font();
  canvas.setFont(font);
  const QColor color = index >= 0 && index < kTrayLayoutCount
                           ? ColorFromTColor(TrayLayoutTextColors[size_t(index)].list)
                           : QColor(Qt::black);
  const QString text = LayoutListText();
  const QFontMetrics metrics(font);
  const int x = (width - metrics.horizontalAdvance(text)) / 2;
  const int y = (height - metrics.height()) / 2;
  const int stripTop = (height - 30) / 2;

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

void TKVSettingsTrayClockPage::TrayPreviewPaintPanelPaint(QPainter& canvas, const QRect& rect) {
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

void TKVSettingsTrayClockPage::DrawLayoutSlice(QPainter& canvas, int x, const QImage& picture,
                                               const QRect& source, int height, int width, int y) {
  canvas.drawImage(QRect(x, y, width, height), picture, source);
}

void TKVSettingsTrayClockPage::PaintTrayLayout(QPainter& canvas, int layoutIndex,
                                               const QColor& background, const QRect& rect) {
  if (layoutIndex < 0 || layoutIndex >= SkinImages.size()) return;
  QImage picture = SkinImages[layoutIndex].convertToFormat(QImage::Format_RGB32);
  const int W = picture.width(), H = picture.height();
  const int k = kCornerWidth;
  const int left = rect.left(), top = rect.top();
  const int right = left + rect.width(), bottom = top + rect.height();
  const int c = rect.height() < H ? rect.height() / 2 - 1 : H / 2 / 2 - 1;
  const int m0 = H - 2 * c;
  // A strip too small for its corners has nothing to show.
  if (c < 1 || m0 < 1 || rect.width() < 2 * k) return;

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
    if (y + m >= bottom - c) m = bottom - c - y;
    for (int x = left + k; x < right - k; ++x)
      DrawLayoutSlice(canvas, x, picture, QRect(W / 2, c, 1, m0), m, 1, y);
  }
}
