// Which parts of the main window show, and the view stored with the settings.
#include "panel/mainwindow/PanelViewOptions.h"

#include <QAction>
#include <QToolButton>
#include <QWidget>
#include <exception>

#include "settings/AKelvaneSettings.h"

namespace {

// The six parts of the window a user can hide, in the order of the View menu.
constexpr TAKelvaneFlag kViewParts[] = {fViewMenu,      fViewToolbar,    fViewStatusbar,
                                        fViewLocalTime, fViewServerTime, fViewTimeDiff};

int shownParts(const TAKelvaneFlags& f) {
  int n = 0;
  for (TAKelvaneFlag part : kViewParts) n += f.test(part);
  return n;
}

}  // namespace

TPanelViewOptions::TPanelViewOptions(TPanelViewOptionsWindow window,
                                     std::function<void()> viewChanged)
    : w_(std::move(window)), viewChanged_(std::move(viewChanged)) {
  using Handler = void (TPanelViewOptions::*)();
  const struct {
    const TPanelViewPart& part;
    Handler itemClick;
    Handler hideClick;
  } handlers[] = {
      {w_.Local, &TPanelViewOptions::ViewLocalItemClick, &TPanelViewOptions::LocalHideBtnClick},
      {w_.Server, &TPanelViewOptions::ViewServerItemClick, &TPanelViewOptions::ServerHideBtnClick},
      {w_.Diff, &TPanelViewOptions::ViewDiffItemClick, &TPanelViewOptions::DiffHideBtnClick},
      {w_.Menu, &TPanelViewOptions::ViewMenuItemClick, nullptr},
      {w_.Toolbar, &TPanelViewOptions::ViewToolbarItemClick, nullptr},
      {w_.Statusbar, &TPanelViewOptions::ViewStatusbarItemClick, nullptr}};
  for (const auto& h : handlers) {
    for (QAction* a : {h.part.Item, h.part.Popup})
      QObject::connect(a, &QAction::triggered, a, [this, f = h.itemClick] { (this->*f)(); });
    if (h.hideClick)
      QObject::connect(h.part.HideBtn, &QToolButton::clicked, h.part.HideBtn,
                       [this, f = h.hideClick] { (this->*f)(); });
  }
}

void TPanelViewOptions::Update() {
  // A window with nothing shown has no height and no way back where no tray exists: stored
  // so, it opens with its local time shown, and the last part shown cannot be hidden.
  if (shownParts(w_.Settings.Flags) == 0) w_.Settings.Flags.set(fViewLocalTime);
  const TAKelvaneFlags& f = w_.Settings.Flags;
  const bool lastPart = shownParts(f) == 1;
  w_.Local.Control->setHidden(!f.test(fViewLocalTime));
  w_.Server.Control->setHidden(!f.test(fViewServerTime));
  w_.Diff.Control->setHidden(!f.test(fViewTimeDiff));
  w_.Menu.Control->setHidden(!f.test(fViewMenu));
  w_.Toolbar.Control->setHidden(!f.test(fViewToolbar));
  w_.Statusbar.Control->setHidden(!f.test(fViewStatusbar));

  for (const TPanelViewPart* c :
       {&w_.Menu, &w_.Toolbar, &w_.Statusbar, &w_.Local, &w_.Server, &w_.Diff}) {
    c->Item->setChecked(!c->Control->isHidden());
    c->Popup->setChecked(!c->Control->isHidden());
    const bool canToggle = !(lastPart && !c->Control->isHidden());
    c->Item->setEnabled(canToggle);
    c->Popup->setEnabled(canToggle);
  }
  for (QWidget* b : {w_.Local.HideBtn, w_.Server.HideBtn, w_.Diff.HideBtn})
    b->setEnabled(!lastPart);
}

void TPanelViewOptions::saveViewChange() {
  TAKelvaneFlags view;
  for (TAKelvaneFlag f :
       {fViewLocalTime, fViewServerTime, fViewTimeDiff, fViewMenu, fViewToolbar, fViewStatusbar})
    view.set(f);
  try {
    // Another program may have saved since the panel loaded: take what it saved, so the save
    // below changes nothing but the view.
    if (w_.Settings.IsModified()) {
      TAKelvaneSettings stored;
      stored.Load();
      stored.Flags = (stored.Flags & ~view) | (w_.Settings.Flags & view);
      w_.Settings = stored;
    }
  } catch (const std::exception& e) {
    w_.ReportSaveError(e.what());
    return;
  }
  // The view is the user's own and lands in their hive even where the machine's settings
  // may not be written by them: that alone is no failure of a view change, so a false from
  // Save (the machine part not written) says nothing here; a write that fails throws.
  try {
    static_cast<void>(w_.Settings.Save());
  } catch (const std::exception& e) {
    w_.ReportSaveError(e.what());
  }
}

void TPanelViewOptions::toggleView(int flag, QWidget* control) {
  if (!control->isHidden() && shownParts(w_.Settings.Flags) <= 1) return;
  w_.Settings.Flags.set(flag, control->isHidden());
  saveViewChange();
  viewChanged_();
}

void TPanelViewOptions::hide(int flag) {
  if (shownParts(w_.Settings.Flags) <= 1) return;
  w_.Settings.Flags.reset(flag);
  saveViewChange();
  viewChanged_();
}

void TPanelViewOptions::LocalHideBtnClick() {
  hide(fViewLocalTime);
}

void TPanelViewOptions::ServerHideBtnClick() {
  hide(fViewServerTime);
}

void TPanelViewOptions::DiffHideBtnClick() {
  hide(fViewTimeDiff);
}

void TPanelViewOptions::ViewLocalItemClick() {
  toggleView(fViewLocalTime, w_.Local.Control);
}

void TPanelViewOptions::ViewServerItemClick() {
  toggleView(fViewServerTime, w_.Server.Control);
}

void TPanelViewOptions::ViewDiffItemClick() {
  toggleView(fViewTimeDiff, w_.Diff.Control);
}

void TPanelViewOptions::ViewMenuItemClick() {
  toggleView(fViewMenu, w_.Menu.Control);
}

void TPanelViewOptions::ViewToolbarItemClick() {
  toggleView(fViewToolbar, w_.Toolbar.Control);
}

void TPanelViewOptions::ViewStatusbarItemClick() {
  toggleView(fViewStatusbar, w_.Statusbar.Control);
}
