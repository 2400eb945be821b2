// The wizard's server list: filled from the host file (or its backup), one entry per host and
// protocol, sorted by a clicked column without regard to case, rows drawn in alternating
// colours, and a double click that moves on.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <set>

#include "tests/wizard/wizard_fixture.h"
#include "wizard/AWizard.h"

using namespace wiztest;

namespace {

// Hosts in several sections: a description holding commas, values with and without ";", an
// empty value, one host under two protocols, names that differ only in case.
constexpr const char* kHosts =
    "; servers for the tests\r\n"
    "[SNTP]\r\n"
    "charlie.example=Charlie, Inc., third floor;Germany;BY\r\n"
    "Beta.example=beta without fields\r\n"
    "alpha.example=;United States;\r\n"
    "[TimeTCP]\r\n"
    "beta.example=Beta Time service;France;\r\n"
    "[NIST]\r\n"
    "ALPHA.example=Upper alpha;;\r\n"
    "delta.example=\r\n"
    "[Unknown]\r\n"
    "ignored.example=not a protocol\r\n";

// Each test gets a fresh stage with an install directory inside it; the tests write host files
// under that directory before starting a wizard, because the list is filled when the wizard
// starts.
class WizardHostList : public ::testing::Test {
 protected:
  void SetUp() override {
    // The overwrite flag 1 makes the builtin backend apply even when the variable is already set
    // in the environment.
    setenv("KELVANE_SCM_BACKEND", "builtin", 1);
    install_ = makeInstallDir(stage_);
  }
  // Reads the rows in their current display order, so comparing the whole vector checks both which
  // rows exist and how they are sorted.
  std::vector<std::string> column(const TWizardForm& form, int col) const {
    std::vector<std::string> out;
    for (int i = 0; i < form.HostTab->HostList->topLevelItemCount(); ++i)
      out.push_back(form.HostTab->HostList->topLevelItem(i)->text(col).toStdString());
    return out;
  }
  // The name must match exactly, case included, and the protocol number stored under Qt::UserRole
  // must match too, because one name can appear under two protocols or in two cases; returns
  // nullptr when no row matches.
  QTreeWidgetItem* find(const TWizardForm& form, const QString& name, int protocol) const {
    for (int i = 0; i < form.HostTab->HostList->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = form.HostTab->HostList->topLevelItem(i);
      if (item->text(0) == name && item->data(0, Qt::UserRole).toInt() == protocol) return item;
    }
    return nullptr;
  }
  kvtest::Stage stage_;
  std::string install_;
};

// The description is what is left after the last two ";" fields are cut from the right: "Charlie,
// Inc., third floor;Germany;BY" keeps "Charlie, Inc., third floor", a value without ";" stays
// whole, and ";United States;" gives "".
TEST_F(WizardHostList, OneEntryPerHostAndProtocolWithTheDescriptionSplitFromTheRight) {
  writeFile(install_ + "/Config/hosts.dat", kHosts);
  auto form = startWizard(install_);
  // Three SNTP rows, one TimeTCP and two NIST make six; the [Unknown] section adds no row.
  ASSERT_EQ(form->HostTab->HostList->topLevelItemCount(), 6);
  struct Expected {
    const char* name;
    int protocol;
    const char* description;
    const char* protocolText;
    int picture;
  };
  // The expected pictures per protocol are SNTP 0→2, TimeTCP 1→3 and NIST 5→5, each given as an
  // index into form->Images.
  const Expected rows[] = {
      {"charlie.example", 0, "Charlie, Inc., third floor", "SNTP", 2},
      {"Beta.example", 0, "beta without fields", "SNTP", 2},
      {"alpha.example", 0, "", "SNTP", 2},
      {"beta.example", 1, "Beta Time service", "Time TCP", 3},
      {"ALPHA.example", 5, "Upper alpha", "NIST", 5},
      {"delta.example", 5, "", "NIST", 5},
  };
  for (const Expected& r : rows) {
    SCOPED_TRACE(r.name);
    QTreeWidgetItem* item = find(*form, QString::fromLatin1(r.name), r.protocol);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text(1), QString::fromUtf8(r.description));
    EXPECT_EQ(item->text(2), QString::fromLatin1(r.protocolText));
    // The cacheKey values match only when the row's icon shares its data with that picture.
    EXPECT_EQ(item->icon(0).cacheKey(), form->Images[r.picture].cacheKey());
  }
}

// The copy at the stage root replaces the shipped config/hosts.dat entirely. From
// "One;Two;Germany;BY" only the last two fields are cut, so the description is "One;Two".
TEST_F(WizardHostList, ReadsTheHostFileByThePanelsRules) {
  // A description with ";" in it, a key repeated in another case, and the machine's copy of
  // the user's edits before the shipped list.
  writeFile(install_ + "/config/hosts.dat", "[SNTP]\nshipped.example=Shipped\n");
  writeFile(stage_.root() + "/hosts.dat",
            "[SNTP]\nedited.example=One;Two;Germany;BY\nEDITED.example=repeated\n");
  auto form = startWizard(install_);
  // shipped.example is absent, and EXPECTED.example is dropped as a repeat of the first key, so
  // the list holds a single row.
  ASSERT_EQ(column(*form, 0), std::vector<std::string>{"edited.example"});
  EXPECT_EQ(column(*form, 1), std::vector<std::string>{"One;Two"});
}

TEST_F(WizardHostList, BackupStandsInForAMissingHostFile) {
  writeFile(install_ + "/config/hosts.bak", "[DaytimeUDP]\nbackup.example=From the backup\n");
  auto form = startWizard(install_);
  ASSERT_EQ(form->HostTab->HostList->topLevelItemCount(), 1);
  EXPECT_EQ(form->HostTab->HostList->topLevelItem(0)->text(0), QStringLiteral("backup.example"));
  EXPECT_EQ(form->HostTab->HostList->topLevelItem(0)->text(2), QStringLiteral("Daytime UDP"));
  // The [DaytimeUDP] section maps to protocol number 4.
  EXPECT_EQ(form->HostTab->HostList->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 4);

  // The host file itself wins over its backup.
  writeFile(install_ + "/config/hosts.dat", "[SNTP]\nmain.example=Main\n");
  // A second wizard reads the files again from the start; once hosts.dat exists, the backup is not
  // read.
  auto second = startWizard(install_);
  EXPECT_EQ(column(*second, 0), std::vector<std::string>{"main.example"});
}

TEST_F(WizardHostList, WithoutHostFilesTheListIsEmptyAndAServerCanBeTyped) {
  auto form = startWizard(install_);
  EXPECT_EQ(form->HostTab->HostList->topLevelItemCount(), 0);
  form->FormActivate();
  form->Wizard->setCurrentIndex(TWizardForm::HostPage);
  form->HostTab->EnterHostBtn->click();
  form->HostTab->HostNameEdit->setText(QStringLiteral("typed.example"));
  form->HostTab->ProtocolCombo->setCurrentIndex(2);
  EXPECT_TRUE(form->NextBtn->isEnabled());
  // The chosen line is "name=" followed by the protocol combo index, here 2.
  EXPECT_EQ(form->ChosenHostLine(), QStringLiteral("typed.example=2"));
}

TEST_F(WizardHostList, SortsByTheClickedColumnIgnoringCase) {
  writeFile(install_ + "/config/hosts.dat", kHosts);
  auto form = startWizard(install_);
  QHeaderView* header = form->HostTab->HostList->header();
  // Holds one key per header column, with 0 for a column without an icon, so "no picture" compares
  // as a plain number.
  auto headerIcons = [&] {
    std::vector<qint64> keys;
    for (int i = 0; i < 3; ++i) {
      const QIcon icon = form->HostTab->HostList->headerItem()->icon(i);
      keys.push_back(icon.isNull() ? 0 : icon.cacheKey());
    }
    return keys;
  };
  // Images[0] marks an ascending column and Images[1] a descending one, as the checks after each
  // click show.
  const qint64 up = form->Images[0].cacheKey(), down = form->Images[1].cacheKey();

  // Loaded: by name ascending; names equal but for case keep their file order.
  EXPECT_EQ(column(*form, 0),
            (std::vector<std::string>{"alpha.example", "ALPHA.example", "Beta.example",
                                      "beta.example", "charlie.example", "delta.example"}));
  EXPECT_EQ(headerIcons(), (std::vector<qint64>{0, 0, 0})) << "no picture before a click";

  // The columns tie in both directions, so the descending order is not the exact reverse:
  // alpha.example still comes before ALPHA.example, and Beta before beta.
  emit header->sectionClicked(0);  // the sort column already: descending
  EXPECT_TRUE(form->HostTab->HostList->SortDescending);
  EXPECT_EQ(column(*form, 0),
            (std::vector<std::string>{"delta.example", "charlie.example", "Beta.example",
                                      "beta.example", "alpha.example", "ALPHA.example"}));
  EXPECT_EQ(headerIcons(), (std::vector<qint64>{down, 0, 0}));

  // A newly clicked column starts ascending, and the previous column loses its arrow.
  emit header->sectionClicked(1);  // description ascending
  EXPECT_EQ(form->HostTab->HostList->SortColumn, 1);
  EXPECT_FALSE(form->HostTab->HostList->SortDescending);
  // Comparing without case, "beta t…" sorts before "beta w…", and the two empty descriptions come
  // first.
  EXPECT_EQ(column(*form, 1),
            (std::vector<std::string>{"", "", "Beta Time service", "beta without fields",
                                      "Charlie, Inc., third floor", "Upper alpha"}));
  EXPECT_EQ(headerIcons(), (std::vector<qint64>{0, up, 0}));

  // Ascending by text, "NIST" comes before "SNTP", which comes before "Time TCP".
  emit header->sectionClicked(2);  // protocol ascending
  EXPECT_EQ(column(*form, 2).front(), "NIST");
  EXPECT_EQ(column(*form, 2).back(), "Time TCP");
}

// The items have no parent list, so the test deletes them itself. Only SortDescending is read
// here, which flips the sign of the result.
TEST_F(WizardHostList, CaseDoesNotDecideTheOrder) {
  auto form = startWizard(install_);
  auto* a = new QTreeWidgetItem({QStringLiteral("Time.Example")});
  auto* b = new QTreeWidgetItem({QStringLiteral("time.example")});
  auto* c = new QTreeWidgetItem({QStringLiteral("b.example")});
  auto* d = new QTreeWidgetItem({QStringLiteral("C.example")});
  // A result of 0 for names that differ only in case is what lets such rows keep their file order.
  EXPECT_EQ(form->HostListCompare(a, b), 0);
  EXPECT_LT(form->HostListCompare(c, d), 0) << "b before C";
  form->HostTab->HostList->SortDescending = true;
  EXPECT_GT(form->HostListCompare(c, d), 0);
  for (auto* item : {a, b, c, d}) delete item;
}

TEST_F(WizardHostList, RowsAlternateFromALightGreyTopRow) {
  writeFile(install_ + "/config/hosts.dat", kHosts);
  auto form = startWizard(install_);
  const QColor base = form->HostTab->HostList->palette().color(QPalette::Base);
  // The colour depends on the row's position: even positions (0, 2, 4) get the light grey and odd
  // positions get the palette's Base colour.
  EXPECT_EQ(form->HostListCustomDrawItem(0), QColor(248, 248, 248));
  EXPECT_EQ(form->HostListCustomDrawItem(1), base);
  EXPECT_EQ(form->HostListCustomDrawItem(4), QColor(248, 248, 248));

  // As drawn, whatever the sort: a point of each row right of its texts.
  form->show();
  // Sorting by protocol moves the items, so the pixels drawn show that the colours follow the
  // display position, not the item.
  emit form->HostTab->HostList->header()->sectionClicked(2);
  form->Wizard->setCurrentIndex(TWizardForm::HostPage);
  pump(100);
  const QImage image = form->HostTab->HostList->viewport()->grab().toImage();
  for (int row = 0; row < 3; ++row) {
    const QRect r =
        form->HostTab->HostList->visualItemRect(form->HostTab->HostList->topLevelItem(row));
    // The point is 3 pixels left of the protocol column's right edge, past the short protocol
    // texts, so it lands on background.
    const int x = form->HostTab->HostList->header()->sectionViewportPosition(2) +
                  form->HostTab->HostList->columnWidth(2) - 3;
    const QColor drawn =
        image.pixelColor(x * image.devicePixelRatio(), r.center().y() * image.devicePixelRatio());
    EXPECT_EQ(drawn.rgb(), (row % 2 == 0 ? QColor(248, 248, 248) : base).rgb()) << row;
  }
}

TEST_F(WizardHostList, DoubleClickOnAnEntryMovesOn) {
  writeFile(install_ + "/config/hosts.dat", kHosts);
  auto form = startWizard(install_);
  form->FormActivate();
  form->Wizard->setCurrentIndex(TWizardForm::HostPage);
  form->EnableControls();
  // In the initial name order alpha, ALPHA, Beta, beta, the row at index 3 is beta.example under
  // TimeTCP (1), which gives "beta.example=1".
  QTreeWidgetItem* item = form->HostTab->HostList->topLevelItem(3);
  item->setSelected(true);
  emit form->HostTab->HostList->itemDoubleClicked(item, 0);
  EXPECT_EQ(form->Wizard->currentIndex(), TWizardForm::TrayPage);
  EXPECT_EQ(form->ChosenHostLine(), QStringLiteral("beta.example=1"));
}

TEST_F(WizardHostList, ShippedHostFileHasEveryProtocol) {
  // The second argument set to true installs the shipped host file, which must cover protocols 0
  // to 5 and give every row a description.
  install_ = makeInstallDir(stage_, true);
  auto form = startWizard(install_);
  std::set<int> protocols;
  for (int i = 0; i < form->HostTab->HostList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = form->HostTab->HostList->topLevelItem(i);
    protocols.insert(item->data(0, Qt::UserRole).toInt());
    EXPECT_FALSE(item->text(1).isEmpty()) << item->text(0).toStdString();
  }
  EXPECT_EQ(protocols, (std::set<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace

// A long name shows whole once the window is wide enough, never taking more than half the
// list; the description keeps room for its caption; a short name keeps the designed width.
TEST_F(WizardHostList, TheNameColumnFitsTheLongestNameUpToHalfTheWidth) {
  writeFile(install_ + "/config/hosts.dat",
            "[SNTP]\nnorth-america.pool.ntp.org.time-servers.example.net=Pool;US;\nshort.example="
            "Short;;\n");
  auto form = startWizard(install_);
  // Answering the closing question with yes lets the close() at the end go through.
  form->AskCancel = [](const QString&, const QString&) { return true; };
  form->show();
  form->Wizard->setCurrentIndex(TWizardForm::HostPage);
  pump(50);
  const QTreeWidget* list = form->HostTab->HostList;
  // The pixel width the long name needs in the list's font, used as the threshold for "shown
  // whole".
  const int needs =
      list->fontMetrics().horizontalAdvance("north-america.pool.ntp.org.time-servers.example.net");
  const QSize designed = form->size();
  EXPECT_LE(list->columnWidth(0), list->viewport()->width() / 2);
  EXPECT_LT(list->columnWidth(0), needs) << "the designed window cannot show it whole";
  // Adding 400 pixels of width lets column 0 reach the width it needs while staying at or under
  // half the viewport.
  form->resize(designed.width() + 400, designed.height());
  pump(50);
  EXPECT_GE(list->columnWidth(0), needs) << "the name is cut in a wide window";
  EXPECT_LE(list->columnWidth(0), list->viewport()->width() / 2);
  EXPECT_GT(list->columnWidth(1), 162) << "the description grows too";
  form->resize(designed);
  pump(50);
  EXPECT_LT(list->columnWidth(0), needs);
  EXPECT_LE(list->columnWidth(0), list->viewport()->width() / 2);
  // Back at the designed size, the three columns together still cover the whole viewport.
  EXPECT_GE(list->columnWidth(1) + list->columnWidth(2) + list->columnWidth(0),
            list->viewport()->width())
      << "the columns fill the list";
  form->close();

  writeFile(install_ + "/config/hosts.dat", "[SNTP]\nshort.example=Short;;\n");
  auto small = startWizard(install_);
  small->AskCancel = form->AskCancel;
  small->show();
  pump(50);
  // With only a short name the column stays at 140, its designed width.
  EXPECT_EQ(small->HostTab->HostList->columnWidth(0), 140);
  small->close();
}
