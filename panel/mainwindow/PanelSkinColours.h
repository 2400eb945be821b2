#pragma once
// The main window's colours that follow the skin: the displays' digits in the skin's text
// colour, unlit status labels faded towards what the panels draw behind them yet readable,
// and the tool bar's icons recoloured where the skin's tool bar is too near their colours.
#include <QIcon>
#include <QList>

#include "panel/mainwindow/PanelLayout.h"

class TKelvanePanelDisplay;

// What the skin's colours reach of their window: the display panels and the tool bar they
// colour, the tool bar's own icons, and the display, which lights and dims the labels.
struct TPanelSkinColoursWindow {
  TPanelClock Local;
  TPanelClock Server;
  TPanelDifference Diff;
  TPanelToolBar ToolBar;
  TKelvanePanelDisplay* Display = nullptr;
  // The window's own: Update, Start, Stop and Settings are the first four.
  const QList<QIcon>& ActiveImages;
};

class TPanelSkinColours {
 public:
  explicit TPanelSkinColours(TPanelSkinColoursWindow window);

  // Colours the window after a skin was put in effect and the window laid out in it.
  void Apply();

 private:
  QList<QLabel*> statusLabels() const;

  const TPanelSkinColoursWindow w_;
};
