// The settings dialog's Tray Clock page: its controls, how they are filled and stored. The
// preview and the layout pictures are in KVPanelSettingsFormTrayPreview.cpp.
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "panel/settingsform/SettingsFormControls.h"

using namespace settingsform;

namespace {

// Entries of the layout list, drawn by the form.
class TSkinListDelegate : public QStyledItemDelegate {
 public:
  TSkinListDelegate(TKVPanelSettingsForm* form, QObject* parent)
      : QStyledItemDelegate(parent), form_(form) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The highlight is filled before the translation, over the whole row. The form then draws in
    // row-local coordinates: origin (0,0), width × height of option.rect. The clip keeps its
    // drawing inside this row.
    const bool selected = option.state & QStyle::State_Selected;
    painter->save();
    if (selected) painter->fillRect(option.rect, option.palette.highlight());
    painter->translate(option.rect.topLeft());
    painter->setClipRect(QRect(QPoint(0, 0), option.rect.size()));
    form_->TraySkinListDrawItem(*painter, index.row(), option.rect.width(), option.rect.height(),
                                selected);
    // Restoring undoes the translation and clip, so the next row's paint starts from the view's
    // own state.
    painter->restore();
  }
  // Every row has the same height, kButtonsBarItemHeight; setUniformItemSizes on the list lets the
  // view rely on that.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(option.rect.width(), kButtonsBarItemHeight);
  }

 private:
  // Not owned; the delegate only calls TraySkinListDrawItem through it.
  TKVPanelSettingsForm* form_;
};

}  // namespace

void TKVPanelSettingsForm::createTrayPage() {
  TrayGroup = makeGroup(TrayTab, "TrayGroup", "Tray Clock Settings");

  TrayClockPreviewLabel = makeLabel(TrayGroup, "TrayClockPreviewLabel", "Preview:");
  TrayClockPreview = named(new QFrame(TrayGroup), "TrayClockPreview");
  TrayClockPreview->setFrameShape(QFrame::Box);
  TrayClockPreview->setLineWidth(1);
  // The frame's one-pixel box line leaves 374 × 42 inside, which is exactly the inner panel's
  // geometry at (1, 1).
  TrayClockPreview->setFixedSize(376, 44);
  TrayClockPreviewPanel = named(new TKVPlainPanel(TrayClockPreview), "TrayClockPreviewPanel");
  TrayClockPreviewPanel->setGeometry(1, 1, 374, 42);
  // The preview panel's fill shows wherever the taskbar picture does not cover it.
  TrayClockPreviewPanel->Color = QColor(0x3a, 0x6e, 0xa5);  // the desktop behind the taskbar
  TrayClockPreviewPanel->SetBorderWidth(1);
  TrayClockPreviewImage = named(new QLabel(TrayClockPreviewPanel), "TrayClockPreviewImage");
  TrayClockPreviewImage->setPixmap(QPixmap::fromImage(TaskbarPicture()));
  // The label takes the whole taskbar picture (600 × 35 from TaskbarPicture), wider than the
  // 374-pixel panel. TrayClockChange moves it left so only the tray end shows.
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
    // The taskbar picture shows through behind the text. The label stays hidden until
    // TrayClockChange shows it for the "Do not show" layout.
    TrayClockLabel->setAttribute(Qt::WA_TranslucentBackground);
    TrayClockLabel->adjustSize();
    TrayClockLabel->hide();
  }
  TrayClockBorderPanel = named(new TKVPlainPanel(TrayClockPreviewPanel), "TrayClockBorderPanel");
  // Placeholder geometry only; TrayClockChange sets the real box from the measured clock text
  // whenever a layout is shown.
  TrayClockBorderPanel->setGeometry(0, 0, 185, 35);
  TrayClockBorderPanel->Color = QColor(0, 255, 0);
  TrayClockBorderPanel->SetBorderWidth(1);
  TrayClockBorderPanel->hide();
  TrayClockDisplayPanel = named(new TKVPlainPanel(TrayClockBorderPanel), "TrayClockDisplayPanel");
  // The three panels nest: the border panel holds the display panel, which holds the paint panel.
  // Each is set as its parent's ClientChild.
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
  // The lambda captures this, so the paint panel draws the predefined layout through the form for
  // as long as the form exists.
  TrayPreviewPaintPanel->OnPaint = [this](QPainter& canvas, const QRect& rect) {
    TrayPreviewPaintPanelPaint(canvas, rect);
  };
  TrayClockBorderPanel->SetBorderWidth(1);
  TrayClockDisplayPanel->SetBorderWidth(0);
  // measureFont_ is kept apart from the display font. TrayClockChange can then measure the text at
  // the spin box size while the predefined layout forces the display font to 12 pixels bold.
  measureFont_ = font();

  TrayClockLayoutLabel = makeLabel(TrayGroup, "TrayClockLayoutLabel", "Clock layout:");
  // The index order matters: 0 is off, 1 is predefined, 2 is custom. fillTrayPage, enableTrayPage,
  // storeTrayPage and TrayClockChange all compare against these numbers.
  TrayClockLayoutCombo =
      makeCombo(TrayGroup, "TrayClockLayoutCombo",
                {QStringLiteral("Do not show Tray Clock"), QStringLiteral("Use predefined Layout"),
                 QStringLiteral("Use custom Layout Settings")});

  TrayClockSkinPanel = named(new QWidget(TrayGroup), "TrayClockSkinPanel");
  TraySkinListLabel = makeLabel(TrayClockSkinPanel, "TraySkinListLabel", "Layout list:");
  TraySkinList = named(new QListWidget(TrayClockSkinPanel), "TraySkinList");
  // Item texts are "1" to kTrayLayoutCount, so row r carries the id r + 1. fillTrayPage finds rows
  // by this text, and storeTrayPage parses it back.
  for (int i = 1; i <= kTrayLayoutCount; ++i) TraySkinList->addItem(QString::number(i));
  // Parented to the list, so the delegate is destroyed with it.
  TraySkinList->setItemDelegate(new TSkinListDelegate(this, TraySkinList));
  TraySkinList->setUniformItemSizes(true);
  TraySkinList->setSelectionMode(QAbstractItemView::SingleSelection);
  TraySkinList->setMinimumHeight(104);
  TraySkinList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // SkinImages[i] belongs to row i; PaintTrayLayout indexes it by row.
  for (int i = 0; i < kTrayLayoutCount; ++i) SkinImages.append(LayoutPicture(i));
  auto* sp = new QVBoxLayout(TrayClockSkinPanel);
  sp->setContentsMargins(0, 0, 0, 0);
  sp->addWidget(TraySkinListLabel);
  sp->addWidget(TraySkinList, 1);

  TrayClockCustomPanel = named(new QWidget(TrayGroup), "TrayClockCustomPanel");
  QWidget* cp = TrayClockCustomPanel;
  // Each group makes its two radio buttons exclusive; the form owns both groups.
  borderGroup_ = new QButtonGroup(this);
  backgroundGroup_ = new QButtonGroup(this);
  TrayClockSizeLabel = makeLabel(cp, "TrayClockSizeLabel", "Display size:");
  // The size is used as a pixel size in TrayClockChange, limited here to 6–48. The border width
  // below is limited to 1–10.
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
  // Starting colours only; fillTrayPage replaces all three from the settings.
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

  TrayClockOptionsLabel = makeLabel(TrayGroup, "TrayClockOptionsLabel", "Options:");
  TrayClockDateBtn = makeCheck(TrayGroup, "TrayClockDateBtn", "Show date");
  TrayClockSecondsBtn = makeCheck(TrayGroup, "TrayClockSecondsBtn", "Show seconds");
  TrayClockWeekdayBtn = makeCheck(TrayGroup, "TrayClockWeekdayBtn", "Show weekday");

  auto* tg = new QVBoxLayout(TrayGroup);
  tg->addWidget(TrayClockPreviewLabel);
  tg->addWidget(TrayClockPreview);
  tg->addLayout(row({TrayClockLayoutLabel, TrayClockLayoutCombo}));
  // Both panels share one grid cell. enableTrayPage shows exactly one of them; hiding the custom
  // panel here makes the list the first one seen.
  auto* place = new QGridLayout;
  place->addWidget(TrayClockSkinPanel, 0, 0);
  place->addWidget(TrayClockCustomPanel, 0, 0);
  tg->addLayout(place, 1);
  tg->addWidget(TrayClockOptionsLabel);
  tg->addLayout(row({TrayClockDateBtn, TrayClockSecondsBtn, TrayClockWeekdayBtn}, kIndent));
  TrayClockCustomPanel->hide();

  auto* v = new QVBoxLayout(TrayTab);
  v->setContentsMargins(5, 5, 5, 5);
  v->addWidget(TrayGroup);

  PreviewTimer = named(new QTimer(this), "PreviewTimer");
  // Only the interval is set here; PreviewTimerTimer does the per-tick refresh.
  PreviewTimer->setInterval(300);
  // A single dialog is reused by pickColor for all three colour swatches.
  ColorDialog = named(new QColorDialog(this), "ColorDialog");
}

// Settings are only copied into the controls. Showing the right panel and refreshing the preview
// are left to enableTrayPage and TrayClockChange.
void TKVPanelSettingsForm::fillTrayPage() {
  const TAKelvaneSettings& s = *Settings;
  const TAKelvaneFlags& f = s.Flags;

  // Tray clock.
  // The stored layout shows also while the tray clock is off, so that choosing a layout
  // again starts from it.
  if (s.TraySkinID >= 1) {
    // For example, TraySkinID 5 matches item "5" at row 4. An id with no item gives row −1.
    const auto found = TraySkinList->findItems(QString::number(s.TraySkinID), Qt::MatchExactly);
    TraySkinList->setCurrentRow(found.isEmpty() ? -1 : TraySkinList->row(found.first()));
  }
  // When no row is current (id below 1, or not in the list), row 2 (item "3") is selected, so the
  // list never opens empty.
  if (TraySkinList->currentRow() < 0) TraySkinList->setCurrentRow(2);
  // The enabled flag decides between off and on. Once on, an id below 1 means custom settings
  // (index 2) and any other id means a predefined layout (index 1).
  if (f.test(fTrayEnabled))
    TrayClockLayoutCombo->setCurrentIndex(s.TraySkinID < 1 ? 2 : 1);
  else
    TrayClockLayoutCombo->setCurrentIndex(0);
  TrayClockBoldBtn->setChecked(f.test(fTrayBold));
  TrayClockSizeEdit->setValue(s.TrayTextSize);
  TrayClockTextColorPanel->SetColor(ColorFromTColor(s.TrayTextColor));
  // Both radios of each pair follow the same flag, so exactly one of them ends up checked.
  setRadio(TrayClockTransparentBtn, f.test(fTrayTransparent));
  setRadio(TrayClockBackgroundColorBtn, !f.test(fTrayTransparent));
  TrayClockBackgroundColorPanel->SetColor(ColorFromTColor(s.TrayBgColor));
  setRadio(TrayClockNoBorderBtn, f.test(fTrayNoBorder));
  setRadio(TrayClockBorderColorBtn, !f.test(fTrayNoBorder));
  TrayClockBorderColorPanel->SetColor(ColorFromTColor(s.TrayBorderColor));
  TrayClockWidthEdit->setValue(s.TrayBorderSize);
  TrayClockSecondsBtn->setChecked(f.test(fTraySeconds));
  TrayClockDateBtn->setChecked(f.test(fTrayDate));
  TrayClockWeekdayBtn->setChecked(f.test(fTrayWeekday));
}

void TKVPanelSettingsForm::enableTrayPage() {
  enable({TrayClockLayoutCombo, TraySkinList, TrayClockDateBtn, TrayClockWeekdayBtn,
          TrayClockSecondsBtn},
         true);
  // A colour swatch can be used only while its "Color:" radio is chosen. The border width follows
  // the border radio in the same way.
  enable({TrayClockBackgroundColorPanel}, TrayClockBackgroundColorBtn->isChecked());
  enable({TrayClockBorderColorPanel, TrayClockWidthLabel, TrayClockWidthEdit},
         TrayClockBorderColorBtn->isChecked());

  const int layout = TrayClockLayoutCombo->currentIndex();
  // The layout list stays visible while the clock is off, matching the note in fillTrayPage.
  TrayClockSkinPanel->setVisible(layout < 2);
  TrayClockCustomPanel->setVisible(layout == 2);
}

// Writes the page's controls back into Settings, reading the combo index with the same meaning as
// fillTrayPage.
void TKVPanelSettingsForm::storeTrayPage() {
  TAKelvaneSettings& s = *Settings;
  TAKelvaneFlags& f = s.Flags;

  // Tray clock.
  const int layout = TrayClockLayoutCombo->currentIndex();
  if (layout > 0) {
    f.set(fTrayEnabled);
    if (layout == 2) {
      // Id 0 is what fillTrayPage reads back as the custom layout.
      s.TraySkinID = 0;
    } else if (layout == 1 && TraySkinList->currentRow() >= 0) {
      int id = 0;
      // The id comes back from the item text, e.g. row 4 → "4"… wait, row 4 is "5" → 5. If the
      // text does not parse, id 5 is stored.
      s.TraySkinID = ReadDecimal(TraySkinList->currentItem()->text(), id) ? id : 5;
    }
  }
  f.set(fTrayBold, TrayClockBoldBtn->isChecked());
  s.TrayTextSize = TrayClockSizeEdit->value();
  s.TrayTextColor = TColorFromColor(TrayClockTextColorPanel->Color());
  // The background colour is written only when its Color radio is chosen, so the stored colour
  // survives a switch to Transparent.
  if (TrayClockTransparentBtn->isChecked())
    f.set(fTrayTransparent);
  else
    s.TrayBgColor = TColorFromColor(TrayClockBackgroundColorPanel->Color());
  // The border colour is handled the same way: it is kept while No border is chosen.
  if (TrayClockNoBorderBtn->isChecked())
    f.set(fTrayNoBorder);
  else
    s.TrayBorderColor = TColorFromColor(TrayClockBorderColorPanel->Color());
  s.TrayBorderSize = TrayClockWidthEdit->value();
  f.set(fTraySeconds, TrayClockSecondsBtn->isChecked());
  f.set(fTrayDate, TrayClockDateBtn->isChecked());
  f.set(fTrayWeekday, TrayClockWeekdayBtn->isChecked());
}
