// The wizard page control: forward moves consult the owner and are recorded, Back retraces
// them, direct page changes bypass both, and no tab ever shows.
#include <gtest/gtest.h>

#include <QTabBar>
#include <QWidget>
#include <vector>

#include "wizard/AWizard.h"

namespace {

// Tests of the wizard page control: each one builds a TAWizard of pages, calls Loaded, and drives
// it through Next, Back, SetPageIndex, the PageIndex property or a direct setCurrentIndex. Events
// and Fixture record every OnNextPage offer and OnChange, and each test checks them against the
// page shown and History. Tests reset events to `{}` between steps so that only the later moves
// count.
struct Events {
  std::vector<std::pair<int, int>> next;  // (OldIndex, NewIndex) as offered
  int changes = 0;
};

// A control of five pages whose events are counted; redirect maps an offered page to another.
struct Fixture {
  // redirect gets the page left and the page offered, and may rewrite the offered page before the
  // wizard moves to it.
  explicit Fixture(std::function<void(int, int&)> redirect = nullptr) {
    for (int i = 0; i < 5; ++i) wizard.addTab(new QWidget, QStringLiteral("Page %1").arg(i));
    wizard.Loaded();
    wizard.OnNextPage = [this, redirect](TAWizard* sender, int oldIndex, int& newIndex) {
      EXPECT_EQ(sender, &wizard);
      events.next.emplace_back(oldIndex, newIndex);
      // The offer is recorded before redirect runs, so events.next holds the page as offered, not
      // where the wizard went.
      if (redirect) redirect(oldIndex, newIndex);
    };
    wizard.OnChange = [this](TAWizard* sender) {
      EXPECT_EQ(sender, &wizard);
      ++events.changes;
    };
  }
  TAWizard wizard;
  Events events;
};

TEST(AWizard, LoadedShowsNoTabAndPageZeroCoversTheControl) {
  TAWizard wizard;
  for (int i = 0; i < 3; ++i) wizard.addTab(new QWidget, QStringLiteral("Page %1").arg(i));
  wizard.setCurrentIndex(2);
  // Loaded is called after setCurrentIndex(2), yet the page read back below is 0.
  wizard.Loaded();
  wizard.resize(498, 313);
  wizard.show();
  EXPECT_EQ(wizard.GetPageIndex(), 0);
  EXPECT_FALSE(wizard.tabBar()->isVisible());
  EXPECT_EQ(wizard.currentWidget()->geometry(), QRect(QPoint(0, 0), wizard.size()));
}

TEST(AWizard, BackWithoutHistoryDoesNothing) {
  Fixture f;
  f.wizard.Back();
  EXPECT_EQ(f.wizard.GetPageIndex(), 0);
  EXPECT_EQ(f.events.changes, 0);
  EXPECT_TRUE(f.events.next.empty());

  // Emptied again by going back all the way.
  f.wizard.Next();
  f.wizard.Back();
  // After one Next and one Back, History is empty again, so this Back must fire nothing.
  f.events = {};
  f.wizard.Back();
  EXPECT_EQ(f.wizard.GetPageIndex(), 0);
  EXPECT_EQ(f.events.changes, 0);
}

TEST(AWizard, NextAsksTheOwnerRecordsThePageLeftAndFiresChange) {
  Fixture f;
  f.wizard.Next();
  ASSERT_EQ(f.events.next.size(), 1u);
  EXPECT_EQ(f.events.next[0], std::make_pair(0, 1));
  EXPECT_EQ(f.events.changes, 1);
  EXPECT_EQ(f.wizard.GetPageIndex(), 1);
  // History holds the page left (0), not the page reached (1).
  EXPECT_EQ(f.wizard.History, QList<int>({0}));
}

TEST(AWizard, BackAfterARedirectReturnsToThePageLeft) {
  Fixture f([](int oldIndex, int& newIndex) {
    if (oldIndex == 1) newIndex = 3;
  });
  f.wizard.Next();  // 0 -> 1
  // The owner is offered (1, 2), and the redirect turns it into 3.
  f.wizard.Next();  // 1 -> 3 (2 skipped)
  EXPECT_EQ(f.wizard.GetPageIndex(), 3);
  EXPECT_EQ(f.wizard.History, QList<int>({0, 1}));
  EXPECT_EQ(f.events.changes, 2);

  f.events = {};
  f.wizard.Back();
  EXPECT_EQ(f.wizard.GetPageIndex(), 1);
  EXPECT_TRUE(f.events.next.empty()) << "a backward move never asks the owner";
  EXPECT_EQ(f.events.changes, 1);
  f.wizard.Back();
  EXPECT_EQ(f.wizard.GetPageIndex(), 0);
  EXPECT_TRUE(f.wizard.History.isEmpty());
}

TEST(AWizard, PageIndexMovesBackwardWithoutAskingTheOwner) {
  Fixture f;
  f.wizard.setCurrentIndex(3);  // directly: no event, no history
  EXPECT_EQ(f.events.changes, 0);
  // Going from page 3 to page 1 through the property is backward: one OnChange, no offer, and
  // History stays empty.
  f.wizard.setProperty("PageIndex", 1);
  EXPECT_EQ(f.wizard.GetPageIndex(), 1);
  EXPECT_EQ(f.events.changes, 1);
  EXPECT_TRUE(f.events.next.empty());
  EXPECT_TRUE(f.wizard.History.isEmpty());
}

TEST(AWizard, IndexesThatChangeNothingFireNothing) {
  Fixture f;
  f.wizard.setCurrentIndex(2);
  // 2 is the current page, -1 is below the pages, and 5 and 99 are at or past the five pages
  // (0..4).
  for (int index : {2, -1, 5, 99}) {
    f.wizard.SetPageIndex(index);
    EXPECT_EQ(f.wizard.GetPageIndex(), 2) << index;
  }
  EXPECT_EQ(f.events.changes, 0);
  EXPECT_TRUE(f.events.next.empty());
}

TEST(AWizard, ForwardRedirectOutsideThePagesKeepsThePage) {
  Fixture f([](int, int& newIndex) { newIndex = 17; });
  f.wizard.SetPageIndex(2);
  // The move from 0 to 2 is forward, so the owner is asked once; its answer of 17 lies outside the
  // pages, so page 0 stays.
  EXPECT_EQ(f.wizard.GetPageIndex(), 0);
  EXPECT_EQ(f.events.next.size(), 1u);
}

TEST(AWizard, NextOnTheLastPageRecordsButStays) {
  Fixture f;
  f.wizard.setCurrentIndex(4);
  f.wizard.Next();
  EXPECT_EQ(f.wizard.GetPageIndex(), 4);
  EXPECT_EQ(f.events.changes, 0);
  // Page 4 is recorded in History, though the page does not change and no OnChange fires.
  EXPECT_EQ(f.wizard.History, QList<int>({4}));
}

}  // namespace
