// Where the main window's bars and display panels go.
#include "panel/mainwindow/PanelLayout.h"

#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QToolButton>

#include "components/controls/ADigitalDisplay.h"
#include "panel/mainwindow/PanelStatusBar.h"
#include "panel/skinpack/SkinPack.h"

namespace {

// The heights of the bars and display panels as designed.
constexpr int kToolBarHeight = 25;
constexpr int kToolBarInset = 2;  // the tool bar's frame, left of its first button
constexpr int kLocalPanelHeight = 97;
constexpr int kServerPanelHeight = 88;
constexpr int kDiffPanelHeight = 112;

}  // namespace

TPanelLayout::TPanelLayout(TPanelLayoutWindow window, TPanelStatusBar& statusBar)
    : w_(window), statusBar_(statusBar) {}

// The controls are placed right to left. Each move reads the x of the control placed just before
// it, so reordering these steps shifts the whole row. The digit displays are centred vertically in
// the skin's client rect. The labels sit 2 px inside the display's top and bottom edges.
void TPanelLayout::placeDifference() {
  const TPanelDifference& d = w_.Diff;
  const QRect r = d.Panel->GetSkinClientRect();
  const int top = r.top() + (r.height() - d.Display->height()) / 2;
  // r.right() + 1 is the client rect's exclusive right edge. The two labels share this x and keep
  // a 2 px margin from it.
  const int labelsLeft = r.right() + 1 - 2 - d.MinLabel->width();
  d.MinLabel->move(labelsLeft, top + d.Display->height() - d.MinLabel->height() - 2);
  d.MaxLabel->move(labelsLeft, top + 2);
  d.UnitDisplay->move(labelsLeft - 2 - d.UnitDisplay->width(), top);
  d.Display->move(d.UnitDisplay->x() - 20 - d.Display->width(), top);
  d.SyncDisplay->move(d.Display->x() - 2 - d.SyncDisplay->width(), top);
  d.SyncLabel->move(r.left() + 10, top + 2);
  d.ApproxLabel->move(r.left() + 10, top + d.Display->height() - d.ApproxLabel->height() - 2);
  // The hide button goes by the whole panel, not its client rect: 3 px in from its top right
  // corner.
  d.HideBtn->move(d.Panel->width() - d.HideBtn->width() - 3, 3);
}

void TPanelLayout::placeClock(const TPanelClock& clock) {
  const QRect r = clock.Panel->GetSkinClientRect();
  // This is centred on the date's height. The day and time share that top.
  const int top = r.top() + (r.height() - clock.Date->height()) / 2;
  clock.Time->move(r.right() + 1 - 2 - clock.Time->width(), top);
  clock.Date->move(clock.Time->x() - 20 - clock.Date->width(), top);
  clock.Day->move(clock.Date->x() - 2 - clock.Day->width(), top);
  clock.UpperLabel->move(r.left() + 10, top + 2);
  clock.LowerLabel->move(r.left() + 10,
                         top + clock.Date->height() - clock.LowerLabel->height() - 2);
  clock.HideBtn->move(clock.Panel->width() - clock.HideBtn->width() - 3, 3);
}

// top adds up the height of each part that shows, in window order: menu bar, tool bar, display
// panels, status bar.
void TPanelLayout::Update() {
  const int width = PanelClientWidth;
  int top = 0;
  if (!w_.MainMenuBar->isHidden()) {
    const int menuHeight = w_.MainMenuBar->sizeHint().height();
    w_.MainMenuBar->setGeometry(0, 0, width, menuHeight);
    top += menuHeight;
  }
  const TPanelToolBar& tools = w_.ToolBar;
  if (!tools.Bar->isHidden()) {
    tools.Bar->setGeometry(0, top, width, kToolBarHeight);
    // The row leaves room for the two insets and the two bevels, which advance 5 px each. At width
    // 475 each button gets (475 - 4 - 10) / 4 = 115 px. The buttons start at 2, 122, 237 and 357,
    // and the row ends at 472.
    const int buttonWidth = (width - 2 * kToolBarInset - 10) / 4;
    int x = kToolBarInset;
    auto placeButton = [&](QToolButton* b) {
      b->setGeometry(x, 1, buttonWidth, kToolBarHeight - 2);
      x += buttonWidth;
    };
    auto placeBevel = [&](QFrame* f) {
      f->setGeometry(x + 1, 3, 3, kToolBarHeight - 6);
      x += 5;
    };
    placeButton(tools.UpdateBtn);
    placeBevel(tools.Bevel1);
    placeButton(tools.ServiceStartBtn);
    placeButton(tools.ServiceStopBtn);
    placeBevel(tools.Bevel2);
    placeButton(tools.OptionBtn);
    top += kToolBarHeight;
  }

  // stacked is measured inside MainPanel, so the first panel starts at 0, whatever the bars above
  // take.
  int stacked = 0;
  const struct {
    TbsSkinPanel* panel;
    int height;
  } panels[] = {{w_.Local.Panel, kLocalPanelHeight},
                {w_.Server.Panel, kServerPanelHeight},
                {w_.Diff.Panel, kDiffPanelHeight}};
  for (const auto& p : panels) {
    p.panel->setGeometry(0, stacked, width, p.height);
    if (p.panel == w_.Diff.Panel)
      placeDifference();
    else
      placeClock(p.panel == w_.Local.Panel ? w_.Local : w_.Server);
    // A hidden panel is still given a geometry and its contents placed, but takes no height; the
    // next panel moves up into its place. With the server's panel hidden, the difference starts at
    // 97 and stacked ends at 209.
    if (!p.panel->isHidden()) stacked += p.height;
  }
  w_.MainPanel->setGeometry(0, top, width, stacked);
  top += stacked;

  // A hidden status bar places nothing and adds 0.
  top += statusBar_.Place(top);
  w_.Window->setFixedSize(width, top);
}
