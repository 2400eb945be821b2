#pragma once
// The panel's look and its tray icon. A skin is a Qt style sheet: the built-in one is in
// effect until a file "Skins/<name>.qss" is loaded. Skinned controls name the skin element
// they draw with in the dynamic property "skin" ("displaypanel", "toolpanel", "statuspanel",
// ...), which the style sheets select on. Where the desktop has no system tray, hiding the
// main window minimizes it instead, so the program always stays reachable.
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QToolButton>

class QMenu;
class QSystemTrayIcon;
class QWidget;

// Names the skin element a control draws with.
void SetSkinDataName(QWidget* control, const char* element);

// The active skin of the program.
class TbsSkinData : public QObject {
  Q_OBJECT
 public:
  explicit TbsSkinData(QObject* owner = nullptr);

  // Puts the built-in skin in effect.
  void LoadCompressedStoredSkin();
  // Reads a skin file and puts it in effect; every window is redrawn. False, with the skin
  // in effect left as it was, when the file cannot be read.
  bool LoadFromCompressedFile(const QString& path);

  const QString& StyleSheet() const { return styleSheet_; }
  // The file the skin in effect came from; empty for the built-in one.
  const QString& FileName() const { return fileName_; }
  static QString BuiltInStyleSheet();

 private:
  void apply();
  QString styleSheet_;
  QString fileName_;
};

// A panel with a caption drawn in the skin's look.
class TbsSkinPanel : public QGroupBox {
  Q_OBJECT
 public:
  TbsSkinPanel(const QString& caption, const char* skinElement, QWidget* parent);
  // The area inside the skin's frame and caption where child controls go.
  QRect GetSkinClientRect() const;
  // The text colour the skin in effect gives this panel.
  QColor SkinTextColor() const;
};

// A button of the tool bar: the skin draws its frame, the button its icon and caption side
// by side with a gap between them, centred, the caption elided where the button is narrow.
class TbsSkinToolButton : public QToolButton {
  Q_OBJECT
 public:
  explicit TbsSkinToolButton(QWidget* parent);
  // Space between the icon and the caption.
  static constexpr int kIconGap = 6;
  // Where the icon and the caption go within the button.
  QRect IconRect() const;
  QRect CaptionRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect contentRect() const;
};

// A panel of the status bar: one line of text that ends in "…" where the panel is too
// narrow for it; its tooltip, set by the owner, shows the whole. Set to show its text whole,
// it wraps it into as many lines as it needs instead (its owner gives it the height).
class TbsSkinStatusPanel : public QLabel {
  Q_OBJECT
 public:
  explicit TbsSkinStatusPanel(QWidget* parent);
  // The text as the panel draws it now.
  QString ShownText() const;
  void SetWholeText(bool whole);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The tray icon, and showing and hiding of the main window through it.
class TbsTrayIcon : public QObject {
  Q_OBJECT
 public:
  TbsTrayIcon(QWidget* mainForm, QObject* owner);
  ~TbsTrayIcon() override;

  QList<QIcon> IconList;
  int IconIndex = 0;
  QPointer<QMenu> PopupMenu;  // its default action runs on a double click
  bool MinimizeToTray = false;
  bool MinimizedOnStart = false;
  // Whether the desktop shows tray icons; without, HideMainForm minimizes the window.
  bool TrayAvailable = false;

  void SetIconVisible(bool visible);
  bool IconVisible() const;
  void SetHint(const QString& hint);
  QString Hint() const;
  // Shows the main window, restored when minimized, and raises it.
  void ShowMainForm();
  // Hides the main window and its taskbar button (minimizes it where there is no tray).
  void HideMainForm();

 private:
  QWidget* mainForm_;
  QSystemTrayIcon* tray_;
};
