// The main window's views and menus: the parts made and tied together.
#include "panel/mainwindow/KelvanePanelViews.h"

#include "panel/mainwindow/KelvanePanelDisplay.h"
#include "panel/mainwindow/KelvanePanelServiceControl.h"

TKelvanePanelViews::TKelvanePanelViews(TKelvanePanelViewsWindow window)
    : display_(window.Display),
      serviceControl_(window.ServiceControl),
      statusBar_(std::move(window.StatusBar)),
      layout_(std::move(window.Layout), statusBar_),
      commands_(std::move(window.Commands)),
      viewOptions_(std::move(window.ViewOptions),
                   [this] {
                     UpdateView();
                     UpdateLayout();
                   }),
      skinColours_(std::move(window.SkinColours)),
      skinMenu_(std::move(window.SkinMenu),
                [this] {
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

void TKelvanePanelViews::UpdateLayout() {
  layout_.Update();
}

void TKelvanePanelViews::ShowHint(const QString& hint) {
  statusBar_.ShowHint(hint);
}

void TKelvanePanelViews::SetStatusText(QLabel* panel, const char* key, const QString& text) {
  statusBar_.SetStatusText(panel, key, text);
}

void TKelvanePanelViews::retranslateShownTexts() {
  serviceControl_->RetranslateState();
  statusBar_.Retranslate();
  display_->Retranslate();
  skinMenu_.NameItems();
}

void TKelvanePanelViews::LocalHideBtnClick() {
  viewOptions_.LocalHideBtnClick();
}

void TKelvanePanelViews::ServerHideBtnClick() {
  viewOptions_.ServerHideBtnClick();
}

void TKelvanePanelViews::DiffHideBtnClick() {
  viewOptions_.DiffHideBtnClick();
}

void TKelvanePanelViews::ViewLocalItemClick() {
  viewOptions_.ViewLocalItemClick();
}

void TKelvanePanelViews::ViewServerItemClick() {
  viewOptions_.ViewServerItemClick();
}

void TKelvanePanelViews::ViewDiffItemClick() {
  viewOptions_.ViewDiffItemClick();
}

void TKelvanePanelViews::ViewMenuItemClick() {
  viewOptions_.ViewMenuItemClick();
}

void TKelvanePanelViews::ViewToolbarItemClick() {
  viewOptions_.ViewToolbarItemClick();
}

void TKelvanePanelViews::ViewStatusbarItemClick() {
  viewOptions_.ViewStatusbarItemClick();
}

void TKelvanePanelViews::LoadLanguageList() {
  languageMenu_.LoadLanguageList();
}

void TKelvanePanelViews::SetLanguage(const QString& id, int index) {
  languageMenu_.SetLanguage(id, index);
}

void TKelvanePanelViews::LanguageItemClick(QAction* item) {
  languageMenu_.LanguageItemClick(item);
}

void TKelvanePanelViews::LoadSkinList() {
  skinMenu_.LoadSkinList();
}

void TKelvanePanelViews::SetSkin(const QString& name, int index) {
  skinMenu_.SetSkin(name, index);
}

void TKelvanePanelViews::ViewSkinItemClick(QAction* item) {
  skinMenu_.ViewSkinItemClick(item);
}

void TKelvanePanelViews::ViewDefaultSkinItemClick() {
  skinMenu_.ViewDefaultSkinItemClick();
}

bool TKelvanePanelViews::AppEventsShortCut(int key, Qt::KeyboardModifiers modifiers) {
  return help_.AppEventsShortCut(key, modifiers);
}

QString TKelvanePanelViews::HelpKeyword() const {
  return help_.HelpKeyword();
}

void TKelvanePanelViews::AboutItemClick() {
  help_.AboutItemClick();
}

void TKelvanePanelViews::HelpTopicItemClick() {
  help_.HelpTopicItemClick();
}

void TKelvanePanelViews::HelpSearchItemClick() {
  help_.HelpSearchItemClick();
}

void TKelvanePanelViews::HelpWebsiteItemClick() {
  help_.HelpWebsiteItemClick();
}

void TKelvanePanelViews::ShowExtras() {
  extras_.Show();
}

void TKelvanePanelViews::ExtrasWorldClockItemClick() {
  extras_.ExtrasWorldClockItemClick();
}

void TKelvanePanelViews::ExtrasScheduleItemClick() {
  extras_.ExtrasScheduleItemClick();
}

void TKelvanePanelViews::ExtrasClientItemClick() {
  extras_.ExtrasClientItemClick();
}
