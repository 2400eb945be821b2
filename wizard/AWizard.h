#pragma once
// A page control for wizards: the pages show no tabs and cover the whole control, and the
// owning form moves between them with Next and Back. Every forward move records the page it
// left, so Back retraces the pages actually visited, and the owner may redirect a forward move
// to another page (skipping pages that do not apply) through OnNextPage.
#include <QList>
#include <QTabWidget>
#include <functional>

class TAWizard : public QTabWidget {
  Q_OBJECT
  Q_PROPERTY(int PageIndex READ GetPageIndex WRITE SetPageIndex)

 public:
  // OldIndex: the active page; NewIndex: the page about to become active, which the handler
  // may change.
  using TNextPageEvent = std::function<void(TAWizard* Sender, int OldIndex, int& NewIndex)>;
  using TNotifyEvent = std::function<void(TAWizard* Sender)>;

  explicit TAWizard(QWidget* owner = nullptr);
  ~TAWizard() override;

  // The pages left by forward moves, oldest first.
  QList<int> History;
  TNextPageEvent OnNextPage;
  // Fired after every change of page made through SetPageIndex (and so Next, Back, Goto).
  TNotifyEvent OnChange;

  int GetPageIndex() const;
  // Changes the page: ignored for an index outside the pages or equal to the active one; a
  // forward move consults OnNextPage first. Setting the active page directly (setCurrentIndex)
  // bypasses both events and the history.
  void SetPageIndex(int Index);

  void Next();
  void Back();
  void Goto(int Index);

  // Called once the owner has added its pages: hides every tab and makes page 0 active.
  void Loaded();
};
