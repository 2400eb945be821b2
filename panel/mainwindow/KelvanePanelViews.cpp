// The main window's views and menus: the parts made and tied together.
#include "panel/mainwindow/KelvanePanelViews.h"

#include "panel/mainwindow/KelvanePanelDisplay.h"
#include "panel/mainwindow/KelvanePanelServiceControl.h"

// The parts are built in member declaration order. So layout_ receives an already built
// statusBar_, and help_ binds to languageMenu_.HelpFile, which it holds by reference and so
// follows every later Apply. The lambdas capture this.
TKelvanePanelViews::TKelvanePanelViews(TKelvanePanelViewsWindow window)
    : display_(window.Display),
      serviceControl_(window.ServiceControl),
      statusBar_(std::move(window.StatusBar)),
      layout_(std::move(window.Layout), statusBar_),
      commands_(std::move(window.Commands)),
      viewOptions_(std::move(window.ViewOptions),
                   [this] {
                     // Changed view options refresh the options and command states first, then the
                     // layout, which follows what is shown.
                     UpdateView();
                     layout_.Update();
                   }),
      skinColours_(std::move(window.SkinColours)),
      skinMenu_(std::move(window.SkinMenu),
                [this] {
                  // A new skin relays out first, then applies the colours that follow the skin.
                  layout_.Update();
                  skinColours_.Apply();
                }),
      languageMenu_(
          std::move(window.LanguageMenu), [this] { retranslateShownTexts(); },
          [this] { layout_.Update(); }),
      help_(std::move(window.Help), languageMenu_.HelpFile),
      extras_(std::move(window.Extras)) {}

void TKelvanePanelViews::UpdateView() {
  viewOptions_.Update();
  commands_.Update();
}

void TKelvanePanelViews::retranslateShownTexts() {
  // Each part takes its texts again from the string table now loaded; display_ and serviceControl_
  // come from the record and must still exist.
  serviceControl_->RetranslateState();
  statusBar_.Retranslate();
  display_->Retranslate();
  skinMenu_.NameItems();
}
