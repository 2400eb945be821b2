#pragma once
// The settings dialog's Tray Clock page: the tray clock's layout (none, one of the predefined
// ones, or custom colours, border and size) and what it shows, with a preview of the taskbar
// that follows every choice and the clock, and the list of predefined layouts.
#include <QFont>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QWidget>
#include <array>
#include <cstdint>

#include "settings/AKelvaneSettings.h"

class QButtonGroup;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QPainter;
class QRadioButton;
class QSpinBox;
class QTimer;
class TKVColorPanel;
class TKVPlainPanel;

// Text colours of the tray clock's predefined layouts (index = layout number - 1): in the
// layout list and in the preview, as 0x00BBGGRR.
struct TKVLayoutTextColor {
  int32_t list;
  int32_t preview;
};
inline constexpr int kTrayLayoutCount = 15;
extern const std::array<TKVLayoutTextColor, kTrayLayoutCount> TrayLayoutTextColors;
// The background behind a predefined layout in the preview, and of a transparent custom
// clock: a light blue.
inline constexpr int32_t kTrayPreviewBackground = 0xEF9714;

class TKVSettingsTrayClockPage : public QWidget {
  Q_OBJECT
 public:
  explicit TKVSettingsTrayClockPage(QWidget* parent = nullptr);

  // Fills the controls from the settings, and stores them back (the flags of this page are
  // clear when Store is called).
  void Load(const TAKelvaneSettings& settings);
  // A notice above the page, hidden while empty: a stored layout the list lacks.
  void ShowNotice(const QString& text);
  QLabel* NoticeLabel = nullptr;
  // The stored layout the list lacks, as Load found it; 0 when the list has it.
  int32_t UnknownLayout = 0;
  void Store(TAKelvaneSettings& settings) const;
  // Enables and shows each control as the ones it depends on are set.
  void UpdateEnabled();

  // ---- the preview
  // Reports the change, then draws the preview anew.
  void TrayClockChange();
  void PreviewTimerTimer();
  void TrayClockTextColorPanelClick();
  void TrayClockBackgroundColorPanelClick();
  void TrayClockBorderColorPanelClick();
  void TraySkinListDrawItem(QPainter& canvas, int index, int width, int height, bool selected);
  void TrayPreviewPaintPanelPaint(QPainter& canvas, const QRect& rect);
  void PaintTrayLayout(QPainter& canvas, int layoutIndex, const QColor& background,
                       const QRect& rect);
  static void DrawLayoutSlice(QPainter& canvas, int x, const QImage& picture, const QRect& source,
                              int height, int width, int y);
  // The clock text the tray clock shows now, as the page's options ask.
  QString TrayClockText() const;
  // The text each entry of the layout list shows: weekday, date and time now.
  QString LayoutListText() const;
  // The language the clock texts name days and months in: the dialog's, so a German dialog
  // does not preview an English date. The formats of dates and times stay the system's.
  QLocale NameLocale{QLocale::English};

  // Pictures: the 15 predefined layouts (40 x 40, pure green where the background shows)
  // and the taskbar behind the preview (600 x 35).
  static QImage LayoutPicture(int layoutIndex);
  // The taskbar behind the preview, 600 pixels wide and as tall as asked (35 at the least).
  static QImage TaskbarPicture(int height = 35);

  QGroupBox* TrayGroup = nullptr;
  QLabel* TrayClockPreviewLabel = nullptr;
  QFrame* TrayClockPreview = nullptr;
  TKVPlainPanel* TrayClockPreviewPanel = nullptr;
  QLabel* TrayClockPreviewImage = nullptr;
  QLabel* TrayClockLabel = nullptr;
  TKVPlainPanel* TrayClockBorderPanel = nullptr;
  TKVPlainPanel* TrayClockDisplayPanel = nullptr;
  TKVPlainPanel* TrayPreviewPaintPanel = nullptr;
  QLabel* TrayClockLayoutLabel = nullptr;
  QComboBox* TrayClockLayoutCombo = nullptr;
  QWidget* TrayClockSkinPanel = nullptr;
  QLabel* TraySkinListLabel = nullptr;
  QListWidget* TraySkinList = nullptr;
  QWidget* TrayClockCustomPanel = nullptr;
  QLabel* TrayClockSizeLabel = nullptr;
  QSpinBox* TrayClockSizeEdit = nullptr;
  QCheckBox* TrayClockBoldBtn = nullptr;
  QLabel* TrayClockTextColorLabel = nullptr;
  TKVColorPanel* TrayClockTextColorPanel = nullptr;
  QLabel* TrayClockBorderLabel = nullptr;
  QRadioButton* TrayClockNoBorderBtn = nullptr;
  QRadioButton* TrayClockBorderColorBtn = nullptr;
  TKVColorPanel* TrayClockBorderColorPanel = nullptr;
  QLabel* TrayClockWidthLabel = nullptr;
  QSpinBox* TrayClockWidthEdit = nullptr;
  QLabel* TrayClockBackgroundLabel = nullptr;
  QRadioButton* TrayClockTransparentBtn = nullptr;
  QRadioButton* TrayClockBackgroundColorBtn = nullptr;
  TKVColorPanel* TrayClockBackgroundColorPanel = nullptr;
  QLabel* TrayClockOptionsLabel = nullptr;
  QCheckBox* TrayClockDateBtn = nullptr;
  QCheckBox* TrayClockSecondsBtn = nullptr;
  QCheckBox* TrayClockWeekdayBtn = nullptr;
  QTimer* PreviewTimer = nullptr;
  QColorDialog* ColorDialog = nullptr;
  QList<QImage> SkinImages;

 signals:
  // A control of the page changed: the form applies its rules (sender is the layout combo).
  void Changed(QObject* sender);
  // The tray clock's look changed, after the preview was drawn anew.
  void LookChanged();

 private:
  // The parts of the page as the constructor makes them.
  void createPreview();
  void createSkinPanel();
  void createCustomPanel();
  void connectHandlers();
  void pickColor(TKVColorPanel* swatch);
  QString shortTime() const;
  QSize fitClockBox(const QString& text, QFont& face, int padding, int border);
  void setTaskbarHeight(int height);

  // Font the clock text is measured in; its height and style follow the page's options.
  QFont measureFont_;
  // The exclusive choices; a member of each can be unchecked by code.
  QButtonGroup* borderGroup_ = nullptr;
  QButtonGroup* backgroundGroup_ = nullptr;
};
