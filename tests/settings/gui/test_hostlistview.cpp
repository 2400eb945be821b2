// The server list's view the panel and the wizard share: rows keep the host file's fields,
// sorting follows the clicked column without regard to case and keeps the selection, and the
// rows alternate their colour.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMap>

#include "settings/Protocols.h"
#include "settings/gui/HostListView.h"

namespace {

// Builds a host-file row from C strings. Description, country and state default to empty, so a row
// such as "d.example" below, given host and protocol alone, carries an empty country.
THostFileEntry entry(const char* host, int protocol, const char* description = "",
                     const char* country = "", const char* state = "") {
  THostFileEntry e;
  e.Host = QString::fromUtf8(host);
  e.ProtocolIndex = protocol;
  e.Description = QString::fromUtf8(description);
  e.Country = QString::fromUtf8(country);
  e.State = QString::fromUtf8(state);
  return e;
}

// Reads cell c of each row in Rows() order, so after a sort the result is the column in the order
// the list now shows it.
QStringList column(const THostListView& list, int c) {
  QStringList out;
  for (const QTreeWidgetItem* row : list.Rows()) out << row->text(c);
  return out;
}

// Makes kHostImageCount 16x16 icons, each filled with its own hue (i * 30). Their cacheKey values
// therefore differ, and a test can tell which image a row took.
QList<QIcon> pictures() {
  QList<QIcon> images;
  for (int i = 0; i < kHostImageCount; ++i) {
    QPixmap pm(16, 16);
    pm.fill(QColor::fromHsv(i * 30, 200, 200));
    images << QIcon(pm);
  }
  return images;
}

TEST(HostListView, RowsKeepTheFieldsTheyShow) {
  // Both widths are checked. With 3 columns the row keeps no country or state, so Row gives them
  // back empty. With 5 they come back as stored.
  for (int columns : {3, 5}) {
    THostListView list(nullptr, columns, QColor(228, 228, 228));
    list.Images = pictures();
    list.SetEntries({entry("a.example", piDaytimeUdp, "A;B", "DE", "BY"),
                     entry("b.example", 9, "unknown protocol")});
    ASSERT_EQ(list.topLevelItemCount(), 2);
    const QTreeWidgetItem* a = list.topLevelItem(0);
    EXPECT_EQ(a->text(THostListView::hcProtocol), "Daytime UDP");
    EXPECT_EQ(THostListView::ItemProtocol(a), piDaytimeUdp);
    EXPECT_EQ(THostListView::ItemImage(a), hiDaytime);
    // QIcon has no equality operator, so the row's icon in column 0 is matched to
    // Images[hiDaytime] by cacheKey.
    EXPECT_EQ(a->icon(0).cacheKey(), list.Images[hiDaytime].cacheKey());
    const THostFileEntry back = list.Row(a);
    EXPECT_EQ(back.Description, "A;B");
    EXPECT_EQ(back.Country, columns == 5 ? "DE" : "");
    EXPECT_EQ(back.State, columns == 5 ? "BY" : "");
    // The second row's protocol index 9 is expected to show no protocol text and to take image -1.
    const QTreeWidgetItem* b = list.topLevelItem(1);
    EXPECT_TRUE(b->text(THostListView::hcProtocol).isEmpty());
    EXPECT_EQ(THostListView::ItemImage(b), -1);
  }
}

// The host file names countries in English; the list shows them in the user's language, sorts
// by what it shows, and gives the file's names back, also after the language changed.
TEST(HostListView, CountriesShowInTheUsersLanguageAndKeepTheFilesNames) {
  THostListView list(nullptr, 5, QColor(228, 228, 228));
  list.Images = pictures();
  QMap<QString, QString> german{{"Sweden", "Schweden"}, {"Germany", "Deutschland"}};
  list.CountryName = [&](const QString& c) { return german.value(c, c); };
  list.SetEntries({entry("a.example", piSntp, "", "Sweden"),
                   entry("b.example", piSntp, "", "Germany"),
                   entry("c.example", piSntp, "", "Atlantis"), entry("d.example", piSntp)});
  // Emitting sectionClicked drives the same sort a click on the country header would. The empty
  // country sorts first, and "Atlantis", having no translation, sorts under its own name.
  emit list.header()->sectionClicked(THostListView::hcCountry);
  EXPECT_EQ(column(list, THostListView::hcCountry),
            (QStringList{"", "Atlantis", "Deutschland", "Schweden"}));
  QStringList kept;
  // Row hands back the file's English name, not the translated text the cell shows.
  for (const QTreeWidgetItem* row : list.Rows()) kept << list.Row(row).Country;
  EXPECT_EQ(kept, (QStringList{"", "Atlantis", "Germany", "Sweden"}));
  // With the map emptied, CountryName returns its argument, so RetranslateCountries shows the
  // file's names again and the rows keep their order.
  german.clear();
  list.RetranslateCountries();
  EXPECT_EQ(column(list, THostListView::hcCountry),
            (QStringList{"", "Atlantis", "Germany", "Sweden"}));
  // An edited row shows its new country the same way.
  german["Sweden"] = "Suède";
  // After the sort, row 0 is the one with no country. SetRow refills it with Sweden, which the
  // lambda now maps to "Suède".
  list.SetRow(list.topLevelItem(0), entry("a.example", piSntp, "", "Sweden"));
  EXPECT_EQ(list.topLevelItem(0)->text(THostListView::hcCountry), "Suède");
  EXPECT_EQ(list.Row(list.topLevelItem(0)).Country, "Sweden");
}

TEST(HostListView, ClicksSortByColumnIgnoringCaseAndKeepTheSelection) {
  THostListView list(nullptr, 5, QColor(228, 228, 228));
  list.Images = pictures();
  list.setSelectionMode(QAbstractItemView::ExtendedSelection);
  list.ResetSort(-1);
  list.SetEntries(
      {entry("beta.example", piSntp, "x", "Zambia"), entry("ALPHA.example", piSntp, "y", "austria"),
       entry("alpha.example", piNist, "z", "Brazil"), entry("Beta.example", piNist, "w", "chile")});
  // Names equal but for case keep the order they came in.
  EXPECT_EQ(column(list, 0),
            (QStringList{"ALPHA.example", "alpha.example", "beta.example", "Beta.example"}));
  // Selects "Beta.example", last in name order, so the later checks can show the selection follows
  // that row through two sorts.
  list.topLevelItem(3)->setSelected(true);

  emit list.header()->sectionClicked(THostListView::hcCountry);
  EXPECT_EQ(column(list, 3), (QStringList{"austria", "Brazil", "chile", "Zambia"}));
  EXPECT_FALSE(list.headerItem()->icon(THostListView::hcCountry).isNull());
  EXPECT_TRUE(list.headerItem()->icon(THostListView::hcName).isNull());
  // A second click on the same column turns the sort to descending.
  emit list.header()->sectionClicked(THostListView::hcCountry);
  EXPECT_TRUE(list.SortDescending);
  EXPECT_EQ(column(list, 3), (QStringList{"Zambia", "chile", "Brazil", "austria"}));
  // Beta.example moved from the last row to the second, yet it is still the one selected row.
  ASSERT_EQ(list.SelectedRows().size(), 1);
  EXPECT_EQ(list.SelectedRows()[0]->text(0), "Beta.example");

  // ResetSort(0) sets the sort back to ascending and removes the arrow icon from the country
  // header.
  list.ResetSort(0);
  EXPECT_FALSE(list.SortDescending);
  EXPECT_TRUE(list.headerItem()->icon(THostListView::hcCountry).isNull());
}

TEST(HostListView, EvenRowsTakeTheirOwnColour) {
  // The colour given to the constructor paints the even rows; odd rows take the palette's Base
  // colour.
  THostListView list(nullptr, 3, QColor(248, 248, 248));
  const QColor base = list.palette().color(QPalette::Base);
  EXPECT_EQ(list.RowColour(0), QColor(248, 248, 248));
  EXPECT_EQ(list.RowColour(1), base);
  EXPECT_EQ(list.RowColour(2), QColor(248, 248, 248));
}

TEST(ClickSortColumn, SameColumnTurnsAnotherStartsAscending) {
  int column = -1;
  bool descending = false;
  // Starting from column -1, the trace is: 2 gives ascending, 2 gives descending, 2 gives
  // ascending, 2 gives descending, then 0 gives ascending again, because another column always
  // starts ascending.
  ClickSortColumn(2, column, descending);
  EXPECT_EQ(column, 2);
  EXPECT_FALSE(descending);
  ClickSortColumn(2, column, descending);
  EXPECT_TRUE(descending);
  ClickSortColumn(2, column, descending);
  EXPECT_FALSE(descending);
  ClickSortColumn(2, column, descending);
  ClickSortColumn(0, column, descending);
  EXPECT_EQ(column, 0);
  EXPECT_FALSE(descending);
}

}  // namespace
