#include "wizard/AWizard.h"

#include <QTabBar>

TAWizard::TAWizard(QWidget* owner) : QTabWidget(owner) {
  resize(550, 350);
  // Without a tab row the pane's frame would only draw a box around each page: document mode
  // drops it, so a page covers the whole control.
  setDocumentMode(true);
}

TAWizard::~TAWizard() = default;

int TAWizard::GetPageIndex() const {
  return currentIndex();
}

void TAWizard::SetPageIndex(int Index) {
  const int active = currentIndex();
  if (Index < 0 || Index >= count() || Index == active) return;
  int NewIndex = Index;
  if (OnNextPage && active < NewIndex) OnNextPage(this, active, NewIndex);
  // A redirect outside the pages leaves the active page as it is.
  setCurrentIndex(NewIndex);
  if (OnChange) OnChange(this);
}

void TAWizard::Next() {
  const int active = currentIndex();
  History.append(active);
  Goto(active + 1);
}

void TAWizard::Back() {
  if (History.isEmpty()) return;
  Goto(History.last());
  History.removeLast();
}

void TAWizard::Goto(int Index) {
  SetPageIndex(Index);
}

void TAWizard::Loaded() {
  tabBar()->hide();
  // The hidden tab bar would take the focus that Tab hands to the control and keep it there:
  // Tab goes from the owner's controls straight into the page.
  tabBar()->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::NoFocus);
  if (count() > 0) setCurrentIndex(0);
}
