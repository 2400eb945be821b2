#pragma once
// The tray icon, and showing and hiding of the main window through it. Where the desktop has no
// system tray, hiding the main window minimizes it instead, so the program stays reachable.
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QWidget;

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
