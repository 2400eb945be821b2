#pragma once
// Where the main window's parts go: the menu bar, the tool bar and its buttons, the three
// display panels stacked in the order shown (each with its displays, labels and hide button
// in place) and the status bar; the window is as high as what shows.
class QFrame;
class QLabel;
class QMenuBar;
class QToolButton;
class QWidget;
class TADigitalDisplay;
class TPanelStatusBar;
class TbsSkinPanel;

// The window's client width as designed.
inline constexpr int PanelClientWidth = 475;

// The tool bar and its buttons, from left to right.
struct TPanelToolBar {
  QWidget* Bar = nullptr;
  QToolButton* UpdateBtn = nullptr;
  QFrame* Bevel1 = nullptr;
  QToolButton* ServiceStartBtn = nullptr;
  QToolButton* ServiceStopBtn = nullptr;
  QFrame* Bevel2 = nullptr;
  QToolButton* OptionBtn = nullptr;
};

// A clock's display panel (the local time's or the server's): day, date and time, the two
// status labels left of them, and the panel's hide button.
struct TPanelClock {
  TbsSkinPanel* Panel = nullptr;
  TADigitalDisplay* Day = nullptr;
  TADigitalDisplay* Date = nullptr;
  TADigitalDisplay* Time = nullptr;
  QLabel* UpperLabel = nullptr;
  QLabel* LowerLabel = nullptr;
  QToolButton* HideBtn = nullptr;
};

// The difference's display panel: the sign's, the number's and the unit's displays, the
// four status labels, and the panel's hide button.
struct TPanelDifference {
  TbsSkinPanel* Panel = nullptr;
  TADigitalDisplay* SyncDisplay = nullptr;
  TADigitalDisplay* Display = nullptr;
  TADigitalDisplay* UnitDisplay = nullptr;
  QLabel* SyncLabel = nullptr;
  QLabel* ApproxLabel = nullptr;
  QLabel* MinLabel = nullptr;
  QLabel* MaxLabel = nullptr;
  QToolButton* HideBtn = nullptr;
};

// What the layout reaches of its window: the window it sizes, the bars and panels it places.
struct TPanelLayoutWindow {
  QWidget* Window = nullptr;
  QMenuBar* MainMenuBar = nullptr;
  TPanelToolBar ToolBar;
  QWidget* MainPanel = nullptr;  // holds the display panels
  TPanelClock Local;
  TPanelClock Server;
  TPanelDifference Diff;
};

class TPanelLayout {
 public:
  // The status bar places itself below the panels.
  TPanelLayout(TPanelLayoutWindow window, TPanelStatusBar& statusBar);

  // Places every part that shows and gives the window its size.
  void Update();

 private:
  void placeClock(const TPanelClock& clock);
  void placeDifference();

  const TPanelLayoutWindow w_;
  TPanelStatusBar& statusBar_;
};
