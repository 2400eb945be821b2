#pragma once
// The main window's status bar: the service's state and the host in its two panels, the
// hint of the control under the mouse across the whole bar while it shows, and the bar's
// height, which holds the longest hint of the language loaded. The stop's progress sits in
// the bar and gives way to a hint.
#include <QString>
#include <functional>

class QLabel;
class QProgressBar;
class QWidget;
class TKelvanePanelServiceControl;
class TbsSkinStatusPanel;

// What the status bar reaches of its window: the bar and its panels, the stop's progress,
// the window whose hints it makes room for, the service's state and the texts.
struct TPanelStatusBarWindow {
  QWidget* Window = nullptr;  // every hint of its controls and actions fits the bar
  QWidget* StatusPanel = nullptr;
  TbsSkinStatusPanel* StatusPanel1 = nullptr;
  TbsSkinStatusPanel* StatusPanel2 = nullptr;
  QProgressBar* StopProgress = nullptr;
  const TKelvanePanelServiceControl* ServiceControl = nullptr;
  // A text of the window's string table.
  std::function<QString(const char* key)> Text;
};

class TPanelStatusBar {
 public:
  explicit TPanelStatusBar(TPanelStatusBarWindow window);

  // Places the bar at top, across the window, with its panels; its height, 0 while hidden.
  int Place(int top);
  void ShowHint(const QString& hint);
  // A status-bar panel shows text; key names the string-table text it came from (nullptr
  // for a text from outside), so a language change can show it again in the new language.
  void SetStatusText(QLabel* panel, const char* key, const QString& text);
  // Shows again, in the language now loaded, a text of the string table the bar shows.
  void Retranslate();
  // A tooltip that shows text as it is: Qt takes a tooltip that looks like markup for rich
  // text, so such a text (a host name or error text from outside) is escaped.
  static QString PlainToolTip(const QString& text);

 private:
  // The status bar's height: the designed one, or what the longest hint needs across it.
  int statusBarHeight() const;
  // The two panels of the status bar, or the first across it while a hint shows.
  void placeStatusPanels();
  // A status text as a panel shows it: two blanks off its frame.
  static QString hintText(const QString& text);

  const TPanelStatusBarWindow w_;
  const char* status2Key_ = nullptr;  // the string-table text StatusPanel2 shows, if any
  bool hintShown_ = false;            // StatusPanel1 shows a hint across the bar
  bool progressUnderHint_ = false;    // the stop's progress was hidden for the hint
  int statusHeight_ = 21;             // the status bar's height in the language loaded
};
