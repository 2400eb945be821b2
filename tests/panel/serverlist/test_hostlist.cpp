// The server list and the Edit Host dialog, offscreen: reading the host file (its places,
// the right-to-left split), sorting, adding, editing and removing with the file written back
// and its backup, closing with and without changes, and what the Edit Host dialog accepts.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "components/language/ASimpleLanguage.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "platform/core/paths.h"
#include "platform/files/inifile.h"
#include "tests/harness/outsider.h"
#include "tests/panel/serverlist/hostlist_fixture.h"

using hostfix::Exists;
using hostfix::HostForm;
using hostfix::ReadFile;
using hostfix::WriteFile;

namespace {

const char kSmallFile[] =
    "[SNTP]\n"
    "zulu.example=Zulu server;Germany;BY\n"
    "alpha.example=Alpha;Austria;\n"
    "[TimeTCP]\n"
    "mike.example=Mike;;\n"
    "[NIST]\n"
    "alpha.example=Alpha NIST;United States;CO\n";

}  // namespace

TEST(HostValue, SplitsFromTheRight) {
  struct Case {
    const char* value;
    const char* description;
    const char* country;
    const char* state;
  } cases[] = {
      {"", "", "", ""},
      {"Plain text, with a comma", "Plain text, with a comma", "", ""},
      {"Desc;Germany", "Desc", "Germany", ""},
      {"Desc;Germany;BY", "Desc", "Germany", "BY"},
      {"One;Two;Germany;BY", "One;Two", "Germany", "BY"},
      {"a;b;c;d;e", "a;b;c", "d", "e"},
      {";;", "", "", ""},
      {"Desc;;", "Desc", "", ""},
      {";United States;", "", "United States", ""},
  };
  for (const Case& c : cases) {
    QString d, co, s;
    SplitHostValue(QString::fromUtf8(c.value), d, co, s);
    EXPECT_EQ(d, QString::fromUtf8(c.description)) << c.value;
    EXPECT_EQ(co, QString::fromUtf8(c.country)) << c.value;
    EXPECT_EQ(s, QString::fromUtf8(c.state)) << c.value;
    // What is written reads back the same.
    QString d2, co2, s2;
    SplitHostValue(JoinHostValue(d, co, s), d2, co2, s2);
    EXPECT_EQ(d2, d);
    EXPECT_EQ(co2, co);
    EXPECT_EQ(s2, s);
  }
  EXPECT_EQ(JoinHostValue("", "", ""), ";;");
  EXPECT_EQ(JoinHostValue("A;B", "C", "D"), "A;B;C;D");
}

TEST(HostFile, ReadsTheFirstFileFoundAndNamesWhereItWillBeWritten) {
  // Which places hold a file -> the file read; saves always go to the machine's copy
  // ("root/" is the stage's machine folder, the rest the program folder).
  struct Case {
    std::vector<const char*> present;
    const char* read;  // the one whose host shows, nullptr: none
  } cases[] = {
      {{"root/hosts.dat", "root/hosts.bak", "config/hosts.dat", "hosts.dat"}, "root/hosts.dat"},
      {{"root/hosts.bak", "config/hosts.dat"}, "root/hosts.bak"},
      {{"config/hosts.dat", "config/hosts.bak", "hosts.dat", "hosts.bak"}, "config/hosts.dat"},
      {{"config/hosts.bak", "hosts.dat"}, "config/hosts.bak"},
      {{"hosts.dat", "hosts.bak"}, "hosts.dat"},
      {{"hosts.bak"}, "hosts.bak"},
      {{}, nullptr},
      // Folder and file names beside the program are found whatever their case.
      {{"Config/Hosts.DAT"}, "Config/Hosts.DAT"},
  };
  for (const Case& c : cases) {
    HostForm f;
    for (const char* name : c.present)
      WriteFile(f.path(name), std::string("[SNTP]\nfrom-") + name + "=x;;\n");
    f.form.show();
    if (c.read) {
      EXPECT_EQ(HostForm::Names(f.form.HostList), QStringList{QStringLiteral("from-") + c.read});
    } else {
      EXPECT_EQ(f.form.HostList->topLevelItemCount(), 0);
    }
    EXPECT_EQ(f.form.HostFileName(), QString::fromStdString(f.machine()))
        << (c.read ? c.read : "none");
    EXPECT_TRUE(f.messages.empty());
  }
}

TEST(HostFile, RowsCarryTheSplitFieldsAndProtocolAndAreSortedByName) {
  HostForm f;
  WriteFile(f.config(),
            "[sntp]\n"  // section names in any case
            "b.example=Only a description\n"
            "a.example=Desc;Germany\n"
            "[DaytimeUDP]\n"
            "c.example=One;Two;Germany;BY\n"
            "C.EXAMPLE=repeated key of another case\n"
            "[Unknown]\n"
            "d.example=not a protocol;;\n");
  f.form.show();
  ASSERT_EQ(HostForm::Names(f.form.HostList), (QStringList{"a.example", "b.example", "c.example"}));
  struct Want {
    const char* host;
    const char* desc;
    const char* protocol;
    const char* country;
    const char* state;
    int index;
    int image;
  } want[] = {{"a.example", "Desc", "SNTP", "Germany", "", 0, hiSntp},
              {"b.example", "Only a description", "SNTP", "", "", 0, hiSntp},
              {"c.example", "One;Two", "Daytime UDP", "Germany", "BY", 4, hiDaytime}};
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* r = f.form.HostList->topLevelItem(i);
    EXPECT_EQ(r->text(1), want[i].desc);
    EXPECT_EQ(r->text(2), want[i].protocol);
    EXPECT_EQ(r->text(3), want[i].country);
    EXPECT_EQ(r->text(4), want[i].state);
    EXPECT_EQ(TKVPanelHostForm::ItemProtocol(r), want[i].index);
    EXPECT_EQ(TKVPanelHostForm::ItemImage(r), want[i].image);
  }
  // Freshly shown: Server List page, nothing selected, OK off, nothing changed.
  EXPECT_EQ(f.form.ActivePageIndex(), 0);
  EXPECT_FALSE(f.form.OkBtn->isEnabled());
  EXPECT_FALSE(f.form.EditBtn->isEnabled());
  EXPECT_TRUE(f.form.TextAllBtn->isEnabled());
  EXPECT_TRUE(f.form.AddBtn->isEnabled());
  EXPECT_FALSE(f.form.StartBtn->isEnabled());
  EXPECT_FALSE(f.form.Modified());
}

TEST(HostFile, ShippedFileLoadsEveryProtocol) {
  HostForm f;
  const std::string shipped = ReadFile(kvtest::sourceDir() + "/data/config/hosts.dat");
  ASSERT_FALSE(shipped.empty());
  WriteFile(f.config(), shipped);
  f.form.show();
  std::set<int> protocols;
  for (const THostEntry& e : f.form.Hosts()) {
    protocols.insert(e.ProtocolIndex);
    EXPECT_FALSE(e.Host.isEmpty());
    EXPECT_TRUE(IsValidHostName(e.Host)) << e.Host.toStdString();
  }
  EXPECT_EQ(protocols.size(), 6u);
  EXPECT_GT(f.form.HostList->topLevelItemCount(), 20);
}

TEST(HostList, ColumnClicksSortAscendingThenDescending) {
  HostForm f;
  WriteFile(f.config(), kSmallFile);
  f.form.show();
  QTreeWidget* list = f.form.HostList;
  EXPECT_EQ(HostForm::Names(list),
            (QStringList{"alpha.example", "alpha.example", "mike.example", "zulu.example"}));
  list->topLevelItem(2)->setSelected(true);  // mike stays selected through the sorting

  f.form.HostListColumnClick(1);  // Description
  EXPECT_EQ(HostForm::Column(list, 1), (QStringList{"Alpha", "Alpha NIST", "Mike", "Zulu server"}));
  EXPECT_EQ(f.form.HostList->SortColumn, 1);
  EXPECT_FALSE(f.form.HostList->SortDescending);
  f.form.HostListColumnClick(1);  // the same column again: descending
  EXPECT_EQ(HostForm::Column(list, 1), (QStringList{"Zulu server", "Mike", "Alpha NIST", "Alpha"}));
  EXPECT_TRUE(f.form.HostList->SortDescending);
  EXPECT_FALSE(list->headerItem()->icon(1).isNull());
  EXPECT_TRUE(list->headerItem()->icon(0).isNull());

  f.form.HostListColumnClick(3);  // another column: ascending, case-insensitive
  EXPECT_EQ(HostForm::Column(list, 3).first(), "");
  EXPECT_EQ(HostForm::Column(list, 3).last(), "United States");
  EXPECT_FALSE(f.form.HostList->SortDescending);
  EXPECT_TRUE(list->headerItem()->icon(1).isNull());
  EXPECT_FALSE(list->headerItem()->icon(3).isNull());

  f.form.HostListColumnClick(2);  // Protocol
  EXPECT_EQ(HostForm::Column(list, 2), (QStringList{"NIST", "SNTP", "SNTP", "Time TCP"}));

  const QList<THostEntry> selected = f.form.SelectedHosts();
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected[0].Host, "mike.example");
  EXPECT_EQ(selected[0].ProtocolIndex, 1);
  EXPECT_EQ(selected[0].ProtocolText, "Time TCP");
  EXPECT_FALSE(selected[0].Icon.isNull());

  // The next showing starts from the name order again.
  f.form.hide();
  f.form.show();
  EXPECT_EQ(f.form.HostList->SortColumn, -1);
  EXPECT_EQ(HostForm::Names(list).first(), "alpha.example");
  EXPECT_TRUE(list->headerItem()->icon(2).isNull());
}

// Sorted by Response, the rows of failed tests come after the answered ones, ascending and
// descending alike.
TEST(ServerTests, FailedRowsSortAfterAnsweredOnesByResponse) {
  HostForm f;
  WriteFile(f.config(), kSmallFile);
  f.form.show();
  f.form.TextAllBtnClick();
  f.form.StopBtnClick();  // the rows stand; no test goes out
  QTreeWidget* list = f.form.TestList;
  ASSERT_EQ(list->topLevelItemCount(), 4);
  // Rows in name order: alpha (SNTP), alpha (NIST), mike, zulu.
  f.form.TestThreadError(nullptr, 0, "refused");
  f.form.TestThreadSuccess(nullptr, 1, 36925.5, 250);
  f.form.TestThreadError(nullptr, 2, "timed out");
  f.form.TestThreadSuccess(nullptr, 3, 36925.5, 40);
  const QString failed = f.texts.Values("TEST_FAILED");
  ASSERT_FALSE(failed.isEmpty());

  f.form.TestListColumnClick(3);  // Response, ascending
  QStringList responses = HostForm::Column(list, 3);
  EXPECT_EQ(responses.mid(2), (QStringList{failed, failed})) << responses.join(", ").toStdString();
  EXPECT_EQ(HostForm::Column(list, 0).mid(0, 2), (QStringList{"zulu.example", "alpha.example"}));
  f.form.TestListColumnClick(3);  // descending
  responses = HostForm::Column(list, 3);
  EXPECT_EQ(responses.mid(2), (QStringList{failed, failed})) << responses.join(", ").toStdString();
  EXPECT_EQ(HostForm::Column(list, 0).mid(0, 2), (QStringList{"alpha.example", "zulu.example"}));
}

TEST(HostList, AddEditRemoveAreWrittenBackWithTheOldFileAsBackup) {
  HostForm f;
  WriteFile(f.config(), "[SNTP]\nshipped.example=The shipped list;;\n");
  WriteFile(f.machine(), kSmallFile);
  WriteFile(f.machineBackup(), "an earlier backup\n");
  f.form.show();

  f.AnswerEditHost("  new.example  ", "New; with a semicolon", 5, "Germany", "BE");
  f.form.AddBtnClick();
  EXPECT_TRUE(f.form.Modified());
  ASSERT_NE(f.Row("new.example", 5), nullptr);  // trimmed, appended without sorting
  EXPECT_EQ(HostForm::Names(f.form.HostList).last(), "new.example");
  EXPECT_EQ(f.Row("new.example", 5)->text(2), "NIST");

  // Edit the Time TCP entry into a Daytime TCP entry.
  f.Row("mike.example", 1)->setSelected(true);
  f.AnswerEditHost("mike2.example", "Mike two", 3, "", "");
  f.form.EditBtnClick();
  EXPECT_EQ(f.Row("mike.example", 1), nullptr);
  QTreeWidgetItem* edited = f.Row("mike2.example", 3);
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->text(2), "Daytime TCP");
  EXPECT_EQ(TKVPanelHostForm::ItemImage(edited), hiDaytime);

  // Remove the NIST alpha entry; "No" keeps it.
  f.form.HostList->clearSelection();
  f.Row("alpha.example", 5)->setSelected(true);
  f.answer = QMessageBox::No;
  f.form.DeleteBtnClick();
  EXPECT_NE(f.Row("alpha.example", 5), nullptr);
  f.answer = QMessageBox::Yes;
  f.form.DeleteBtnClick();
  EXPECT_EQ(f.Row("alpha.example", 5), nullptr);
  ASSERT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(f.messages[0].caption, "Delete");
  // The built-in table asks about the selected entries, not about the failed ones.
  EXPECT_EQ(f.messages[0].text, "Are you sure that you want to delete the selected host entries?");

  // OK writes without asking.
  f.form.HostList->clearSelection();
  f.form.done(QDialog::Accepted);
  EXPECT_FALSE(f.form.isVisible());
  EXPECT_EQ(f.form.result(), QDialog::Accepted);
  EXPECT_EQ(f.messages.size(), 2u);
  EXPECT_EQ(ReadFile(f.machineBackup()), kSmallFile);  // the earlier backup is gone
  // The shipped list is never written.
  EXPECT_EQ(ReadFile(f.config()), "[SNTP]\nshipped.example=The shipped list;;\n");
  EXPECT_FALSE(Exists(f.backup()));

  platform::IniFile ini(f.machine());
  EXPECT_EQ(ini.keys("SNTP"), (std::vector<std::string>{"alpha.example", "zulu.example"}));
  EXPECT_TRUE(ini.keys("TimeTCP").empty());
  EXPECT_EQ(ini.keys("DaytimeTCP"), std::vector<std::string>{"mike2.example"});
  EXPECT_EQ(ini.keys("NIST"), std::vector<std::string>{"new.example"});
  EXPECT_EQ(ini.readString("NIST", "new.example"), "New; with a semicolon;Germany;BE");
  EXPECT_EQ(ini.readString("SNTP", "zulu.example"), "Zulu server;Germany;BY");
  EXPECT_EQ(ini.readString("DaytimeTCP", "mike2.example"), "Mike two;;");

  // What was written reads back as the rows that were saved.
  f.form.show();
  ASSERT_NE(f.Row("new.example", 5), nullptr);
  EXPECT_EQ(f.Row("new.example", 5)->text(1), "New; with a semicolon");
  EXPECT_EQ(f.Row("new.example", 5)->text(3), "Germany");
  EXPECT_EQ(f.Row("new.example", 5)->text(4), "BE");
  EXPECT_FALSE(f.form.Modified());
}

TEST(HostList, CancelAfterAChangeAsksAndOnlyYesWrites) {
  struct Case {
    QMessageBox::StandardButton answer;
    bool closes;
    bool written;
  } cases[] = {{QMessageBox::No, true, false},
               {QMessageBox::Cancel, false, false},
               {QMessageBox::Yes, true, true}};
  for (const Case& c : cases) {
    HostForm f;
    WriteFile(f.machine(), kSmallFile);
    f.form.show();
    f.AnswerEditHost("added.example", "", 0, "", "");
    f.form.AddBtnClick();
    f.answer = c.answer;
    f.form.done(QDialog::Rejected);
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].caption, "Save");
    EXPECT_EQ(f.messages[0].text, "Do you want to save your changes?");
    EXPECT_EQ(f.form.isVisible(), !c.closes) << c.answer;
    EXPECT_EQ(ReadFile(f.machine()) != kSmallFile, c.written) << c.answer;
    EXPECT_EQ(Exists(f.machineBackup()), c.written) << c.answer;
  }
}

TEST(HostList, ClosingWithoutAChangeWritesNothing) {
  for (int result : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
    HostForm f;
    WriteFile(f.config(), kSmallFile);
    f.form.show();
    f.form.done(result);
    EXPECT_FALSE(f.form.isVisible());
    EXPECT_TRUE(f.messages.empty());
    EXPECT_FALSE(Exists(f.backup()));
    EXPECT_FALSE(Exists(f.machine()));
    EXPECT_EQ(ReadFile(f.config()), kSmallFile);
  }
}

// What the list was made to go through counts for nothing when the list ends as it was
// loaded: Cancel (Escape) asks nothing, and neither Cancel nor OK writes.
TEST(HostList, AListBackAsLoadedIsNoChange) {
  struct Case {
    const char* what;
    std::function<void(HostForm&)> act;
  } cases[] = {
      {"Edit Host opened and closed with OK untouched",
       [](HostForm& f) {
         f.Row("zulu.example", 0)->setSelected(true);
         QTimer::singleShot(0, &f.edit, [&f] { f.edit.OkBtn->click(); });
         f.form.EditBtnClick();
       }},
      {"a server changed and changed back",
       [](HostForm& f) {
         f.Row("mike.example", 1)->setSelected(true);
         f.AnswerEditHost("mike.example", "Mike, for a while", 1, "", "");
         f.form.EditBtnClick();
         f.AnswerEditHost("mike.example", "Mike", 1, "", "");
         f.form.EditBtnClick();
       }},
      {"a server added and removed again",
       [](HostForm& f) {
         f.AnswerEditHost("added.example", "", 0, "", "");
         f.form.AddBtnClick();
         f.form.DeleteBtnClick();  // the added server is the one chosen
       }},
      {"the list sorted by another column, descending",
       [](HostForm& f) {
         f.form.HostListColumnClick(1);
         f.form.HostListColumnClick(1);
       }},
  };
  for (const Case& c : cases)
    for (int result : {int(QDialog::Rejected), int(QDialog::Accepted)}) {
      SCOPED_TRACE(std::string(c.what) + (result == QDialog::Accepted ? ", OK" : ", Cancel"));
      HostForm f;
      WriteFile(f.machine(), kSmallFile);
      f.form.show();
      c.act(f);
      EXPECT_FALSE(f.form.Modified());
      f.messages.clear();  // the removal's own question
      if (result == QDialog::Rejected)
        f.form.reject();
      else
        f.form.done(result);
      EXPECT_FALSE(f.form.isVisible());
      EXPECT_TRUE(f.messages.empty()) << f.messages[0].text.toStdString();
      EXPECT_EQ(ReadFile(f.machine()), kSmallFile);
      EXPECT_FALSE(Exists(f.machineBackup()));
    }
}

TEST(HostList, AListReadFromBesideTheProgramIsSavedIntoTheMachineFile) {
  for (const char* shipped : {"hosts.dat", "config/hosts.dat"}) {
    HostForm f;
    WriteFile(f.path(shipped), kSmallFile);
    f.form.show();
    f.form.HostList->topLevelItem(0)->setSelected(true);
    f.form.DeleteBtnClick();
    f.form.done(QDialog::Accepted);
    EXPECT_FALSE(f.form.isVisible());
    EXPECT_EQ(ReadFile(f.path(shipped)), kSmallFile);
    EXPECT_FALSE(Exists(f.backup()));
    EXPECT_FALSE(Exists(f.machineBackup()));  // nothing was replaced
    EXPECT_EQ(f.form.HostFileName(), QString::fromStdString(f.machine()));
    platform::IniFile ini(f.machine());
    EXPECT_EQ(ini.keys("SNTP").size() + ini.keys("TimeTCP").size() + ini.keys("NIST").size(), 3u);

    // From now on the machine's copy is the list; the shipped one stays as it was.
    f.form.show();
    EXPECT_EQ(f.form.HostList->topLevelItemCount(), 3);
  }
}

TEST(HostList, RemovingEveryServerKeepsAnEmptyList) {
  HostForm f;
  WriteFile(f.config(), kSmallFile);
  f.form.show();
  f.form.HostList->selectAll();
  f.form.DeleteBtnClick();
  f.form.done(QDialog::Accepted);
  ASSERT_TRUE(Exists(f.machine()));
  f.form.show();
  EXPECT_EQ(f.form.HostList->topLevelItemCount(), 0) << "the shipped list came back";
}

// The one host dialog is titled after the command that opened it.
TEST(HostList, TheHostDialogIsTitledAfterItsCommand) {
  HostForm f;
  WriteFile(f.machine(), kSmallFile);
  f.form.show();
  QString title;
  auto answer = [&](const char* name) {
    QTimer::singleShot(0, &f.edit, [&f, &title] { title = f.edit.windowTitle(); });
    f.AnswerEditHost(QString::fromLatin1(name), "", 0, "", "");
  };
  answer("added.example");
  f.form.AddBtnClick();
  EXPECT_EQ(title, "Add Host");
  f.form.HostList->clearSelection();
  f.Row("added.example", 0)->setSelected(true);
  answer("edited.example");
  f.form.EditBtnClick();
  EXPECT_EQ(title, "Edit Host");
  ASSERT_NE(f.Row("edited.example", 0), nullptr);
}

TEST(HostList, RowsOfOneHostAndProtocolInAnyCaseAreSavedAsOneEntryTheLaterWinning) {
  HostForm f;
  WriteFile(f.config(), "[SNTP]\nsame.example=first;;\n");
  f.form.show();
  f.AnswerEditHost("SAME.example", "second", 0, "", "");
  f.form.AddBtnClick();
  f.AnswerEditHost("same.example", "other protocol", 1, "", "");
  f.form.AddBtnClick();
  f.form.done(QDialog::Accepted);
  platform::IniFile ini(f.machine());
  EXPECT_EQ(ini.keys("SNTP").size(), 1u);
  EXPECT_EQ(ini.readString("SNTP", "same.example"), "second;;");
  EXPECT_EQ(ini.readString("TimeTCP", "same.example"), "other protocol;;");
}

TEST(HostList, AFailedWriteKeepsTheDialogOpenWithItsList) {
  HostForm f;
  // The list comes from the folder's own file; the machine's folder is not there to write
  // into, and the save does not make it (the installation does, with the group's rights).
  WriteFile(f.path("hosts.dat"), kSmallFile);
  const std::string machineDir = f.stage.dir() + "/machine";
  setenv("KELVANE_ROOT", machineDir.c_str(), 1);
  f.form.show();
  f.AnswerEditHost("kept.example", "", 0, "", "");
  f.form.AddBtnClick();
  f.form.done(QDialog::Accepted);
  EXPECT_TRUE(f.form.isVisible());
  ASSERT_EQ(f.messages.size(), 1u);
  EXPECT_EQ(f.messages[0].caption, "Save");  // the act that failed, as the question names it
  EXPECT_EQ(f.messages[0].text, QString::fromStdString("Unable to write to " + machineDir +
                                                       "/hosts.dat: No such file or directory."));
  EXPECT_NE(f.Row("kept.example", 0), nullptr);
  EXPECT_TRUE(f.form.Modified());
  EXPECT_EQ(ReadFile(f.path("hosts.dat")), kSmallFile);

  // Once the folder is there, the next OK saves.
  std::filesystem::create_directories(machineDir);
  f.form.done(QDialog::Accepted);
  EXPECT_FALSE(f.form.isVisible());
  EXPECT_EQ(platform::IniFile(machineDir + "/hosts.dat").readString("SNTP", "kept.example"), ";;");
}

TEST(HostList, ADoubleClickAnywhereInEitherListClosesAsOk) {
  for (int page : {0, 1}) {
    HostForm f;
    WriteFile(f.config(), kSmallFile);
    f.form.show();
    f.form.PageControl->setCurrentIndex(page);
    QTreeWidget* list = page == 0 ? f.form.HostList : f.form.TestList;
    const QPoint empty(list->viewport()->width() / 2, list->viewport()->height() - 5);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, empty, list->viewport()->mapToGlobal(empty),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &dbl);
    EXPECT_FALSE(f.form.isVisible()) << page;
    EXPECT_EQ(f.form.result(), QDialog::Accepted) << page;
  }
}

TEST(HostList, ControlsFollowTheSelection) {
  HostForm f;
  WriteFile(f.config(), kSmallFile);
  f.form.show();
  QTreeWidget* list = f.form.HostList;
  struct Case {
    int selected;
    bool test, edit, remove, ok;
  } cases[] = {
      {0, false, false, false, false}, {1, true, true, true, true}, {2, true, false, true, true}};
  for (const Case& c : cases) {
    list->clearSelection();
    for (int i = 0; i < c.selected; ++i) list->topLevelItem(i)->setSelected(true);
    EXPECT_EQ(f.form.TestBtn->isEnabled(), c.test) << c.selected;
    EXPECT_EQ(f.form.TestHostItem->isEnabled(), c.test) << c.selected;
    EXPECT_EQ(f.form.EditBtn->isEnabled(), c.edit) << c.selected;
    EXPECT_EQ(f.form.EditHostItem->isEnabled(), c.edit) << c.selected;
    EXPECT_EQ(f.form.DeleteBtn->isEnabled(), c.remove) << c.selected;
    EXPECT_EQ(f.form.RemoveHostItem->isEnabled(), c.remove) << c.selected;
    EXPECT_EQ(f.form.OkBtn->isEnabled(), c.ok) << c.selected;
    EXPECT_TRUE(f.form.CancelBtn->isEnabled());
  }
}

TEST(HostList, LanguageFileTranslatesTheDialogAndColumnsComeFromTheTexts) {
  HostForm f;
  const std::string lang = f.path("lang.ini");
  WriteFile(lang,
            "[KVPanelHostForm]\nCaption=Serverauswahl\nAddBtn=Hinzufügen\n"
            "TestAllItem=Alle &testen\n"
            "[KVPanelEditHostForm]\nCaption=Server bearbeiten\nNameLabel=Servername:\n");
  f.texts.SetStrings(QStringList{"HOSTLIST_COL1=Servername", "TESTLIST_COL4=Antwort"});
  f.form.Language->SetFileName(QString::fromStdString(lang));
  EXPECT_EQ(f.form.windowTitle(), "Serverauswahl");
  EXPECT_EQ(f.form.AddBtn->text(), "Hinzufügen");
  EXPECT_EQ(f.form.TestAllItem->text(), "Alle &testen");
  EXPECT_EQ(f.form.HostList->headerItem()->text(0), "Servername");
  EXPECT_EQ(f.form.HostList->headerItem()->text(1), "");  // a missing text is empty
  EXPECT_EQ(f.form.TestList->headerItem()->text(3), "Antwort");

  // Add hands the language file on to the Edit Host dialog.
  f.form.show();
  f.AnswerEditHost("x.example", "", 0, "", "", false);
  f.form.AddBtnClick();
  EXPECT_EQ(f.edit.windowTitle(), "Server bearbeiten");
  EXPECT_EQ(f.edit.NameLabel->text(), "Servername:");
}

TEST(HostList, ShippedLanguageFilesCoverTheDialogs) {
  for (const char* id : {"00000409", "00000407"}) {
    HostForm f;
    hostfix::FillPanelTexts(f.texts);
    const QString file =
        QString::fromStdString(kvtest::sourceDir() + "/data/Language/" + id + ".ini");
    platform::IniFile ini(file.toStdString());
    EXPECT_TRUE(ini.sectionExists("KVPanelHostForm")) << id;
    EXPECT_TRUE(ini.sectionExists("KVPanelEditHostForm")) << id;
    EXPECT_TRUE(ini.sectionExists("KVPanelAboutForm")) << id;
    EXPECT_FALSE(ini.readString("KelvanePanel.StringTable.Strings", "DELETE_FAILED").empty());
    f.form.Language->SetFileName(file);
    EXPECT_FALSE(f.form.windowTitle().isEmpty());
    // No edit box content comes from a language file.
    f.edit.Language->SetFileName(file);
    EXPECT_TRUE(f.edit.NameEdit->text().isEmpty());
    EXPECT_EQ(f.edit.ProtocolCombo->count(), 6) << id;
  }
}

// A window within the screen's room, that can be made smaller while its buttons stay in
// view (what does not fit scrolls).
void ExpectFitsAndShrinks(QWidget& window, std::initializer_list<QPushButton*> buttons,
                          QScrollArea* scroll) {
  const QRect room = window.screen()->availableGeometry();
  EXPECT_LE(window.width(), room.width());
  EXPECT_LE(window.height(), room.height());
  const QSize opened = window.size();
  window.resize(window.minimumSize());
  QTest::qWait(50);
  EXPECT_LT(window.width(), opened.width());
  EXPECT_LT(window.height(), opened.height());
  for (QPushButton* b : buttons) {
    const QRect at(b->mapTo(&window, QPoint(0, 0)), b->size());
    EXPECT_TRUE(window.rect().contains(at)) << b->objectName().toStdString();
    EXPECT_TRUE(b->isVisible()) << b->objectName().toStdString();
  }
  // The pages keep the room they need and scroll in the smaller window.
  const QWidget* pages = static_cast<QScrollArea*>(scroll)->widget();
  EXPECT_GE(pages->width(), pages->minimumSizeHint().width());
  EXPECT_GE(pages->height(), pages->minimumSizeHint().height());
  if (pages->width() > scroll->viewport()->width()) {
    EXPECT_TRUE(scroll->horizontalScrollBar()->isVisible());
  }
  if (pages->height() > scroll->viewport()->height()) {
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  }
}

// The server list and the Edit Host dialog open within the screen (also at 150 %, see the
// .Scaled test) and can be made smaller: their pages scroll, their buttons stay.
TEST(HostList, TheDialogsFitTheScreenAndShrink) {
  HostForm f;
  WriteFile(f.config(), kSmallFile);
  f.form.show();
  QTest::qWait(50);
  ExpectFitsAndShrinks(f.form, {f.form.OkBtn, f.form.CancelBtn, f.form.HelpBtn}, f.form.PageScroll);
  f.form.hide();

  TKVPanelEditHostForm edit;
  edit.show();
  QTest::qWait(50);
  ExpectFitsAndShrinks(edit, {edit.OkBtn, edit.CancelBtn}, edit.FieldScroll);
}

TEST(EditHost, AcceptsOnlyWhatTheHostFileCanKeep) {
  TKVPanelEditHostForm edit;
  // With OK disabled the dialog says why, under its fields.
  struct Case {
    const char* name;
    const char* country;
    const char* state;
    bool ok;
    const char* reason;
  } cases[] = {
      {"time.example.org", "", "", true, nullptr},
      {"192.0.2.7", "Germany", "BY", true, nullptr},
      {"  padded.example  ", "", "", true, nullptr},  // trimmed
      {"", "", "", false, "EDITHOST_NAME_MISSING"},
      {"   ", "", "", false, "EDITHOST_NAME_MISSING"},
      {"a=b", "", "", false, "EDITHOST_NAME_INVALID"},  // would become "a=b=0" in the list
      {"two words", "", "", false, "EDITHOST_NAME_INVALID"},
      {"tab\there", "", "", false, "EDITHOST_NAME_INVALID"},
      {"bell\x07", "", "", false, "EDITHOST_NAME_INVALID"},
      {";comment", "", "", false, "EDITHOST_NAME_INVALID"},
      {"[section]", "", "", false, "EDITHOST_NAME_INVALID"},
      {"host.example", "Ger;many", "", false, "EDITHOST_FIELD_INVALID"},
      {"host.example", "", "B;Y", false, "EDITHOST_FIELD_INVALID"},
      {"host.example", "United States", "", true, nullptr},
  };
  for (const Case& c : cases) {
    edit.NameEdit->setText(QString::fromUtf8(c.name));
    edit.CountryEdit->setText(QString::fromUtf8(c.country));
    edit.StateEdit->setText(QString::fromUtf8(c.state));
    edit.ProtocolCombo->setCurrentIndex(2);
    EXPECT_EQ(edit.OkBtn->isEnabled(), c.ok) << c.name << "|" << c.country << "|" << c.state;
    const QString reason = c.reason ? edit.StringTable->Values(c.reason) : QString();
    EXPECT_TRUE(!c.reason || !reason.isEmpty()) << c.reason;
    EXPECT_EQ(edit.ReasonLabel->text(), reason) << c.name << "|" << c.country << "|" << c.state;
  }
  edit.NameEdit->setText("ok.example");
  edit.ProtocolCombo->setCurrentIndex(-1);
  EXPECT_FALSE(edit.OkBtn->isEnabled());
  EXPECT_EQ(edit.ReasonLabel->text(), "Choose a protocol.");
  edit.NameEdit->setText("  ok.example ");
  edit.ProtocolCombo->setCurrentIndex(0);
  EXPECT_EQ(edit.HostName(), "ok.example");
  EXPECT_EQ(edit.ProtocolCombo->count(), 6);
  EXPECT_EQ(edit.ProtocolCombo->itemText(5),
            "National Institute of Standards and Technology (NIST)");
}

// What the form shows follows its language: the decimal mark of the language's locale, the
// unit of the string table, one failed address in the singular.
TEST(ServerTests, ResponseAndFailureTextsFollowTheLanguage) {
  hostfix::HostForm f;
  const QString bin = QString::fromStdString(platform::programDir());
  f.form.Language->SetFileName(bin + "/Language/00000409.ini");
  EXPECT_EQ(f.form.ResponseText(1500), "1.500 sec.");
  f.form.FFailedCount = 1;
  f.form.UpdateControls();
  EXPECT_EQ(f.form.StatusText->text(), "  1 Server Address failed!");
  f.form.FFailedCount = 2;
  f.form.UpdateControls();
  EXPECT_EQ(f.form.StatusText->text(), "  2 Server Addresses failed!");

  f.form.Language->SetFileName(bin + "/Language/00000407.ini");
  f.texts.SetStrings({"TEST_SECONDS=Sek.", "TEST_ADDRFAILED=Serveradressen fehlgeschlagen!",
                      "TEST_ADDRFAILED_ONE=Serveradresse fehlgeschlagen!"});
  EXPECT_EQ(f.form.ResponseText(7), "0,007 Sek.");
  f.form.FFailedCount = 1;
  f.form.UpdateControls();
  EXPECT_EQ(f.form.StatusText->text(), "  1 Serveradresse fehlgeschlagen!");
}

TEST(ServerTests, ResponseAndTimeTexts) {
  struct Case {
    int ms;
    const char* text;
  } cases[] = {{0, "0,000 sec."},
               {7, "0,007 sec."},
               {1500, "1,500 sec."},
               {12345, "12,345 sec."},
               {61001, "61,001 sec."}};
  for (const Case& c : cases) EXPECT_EQ(TKVPanelHostForm::FormatResponse(c.ms), c.text);
  platform::DateTimeParts p;
  p.year = 2024, p.month = 2, p.day = 29, p.hour = 7, p.minute = 5, p.second = 9;
  p.millisecond = 999;
  EXPECT_EQ(
      TKVPanelHostForm::FormatTestTime(platform::unixMsToDateTime(platform::partsToUnixMs(p))),
      "2024-02-29 07:05:09");
}

TEST(ServerTests, ErrorStatusAndProtocolTables) {
  const std::pair<TAErrorStatus, const char*> keys[] = {
      {esNoError, "TEST_ERROR_UNKNOWN"},         {esSocketError, "TEST_ERROR_SOCKET"},
      {esInvalidHost, "TEST_ERROR_UNKNOWNHOST"}, {esConnectFailed, "TEST_ERROR_NOANSWER"},
      {esTimeout, "TEST_ERROR_TIMEOUT"},         {esInvalidFormat, "TEST_ERROR_FORMAT"},
      {esInvalidProxy, "TEST_ERROR_UNKNOWN"},    {esProxyTimeout, "TEST_ERROR_UNKNOWN"},
      {esProxyDenied, "TEST_ERROR_UNKNOWN"},     {esProxyLoginFailed, "TEST_ERROR_UNKNOWN"}};
  for (const auto& [status, key] : keys)
    EXPECT_STREQ(TATestHostThread::ErrorKey(status), key) << int(status);
  const TATimeProtocol protocols[] = {tpSntp,       tpTimeTcp,    tpTimeUdp,
                                      tpDayTimeTcp, tpDayTimeUdp, tpNist};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(TATestHostThread::ClientProtocol(i), protocols[i]);
}

TEST(ServerTests, TestAllOfAnEmptyListEndsAtTheFirstTick) {
  HostForm f;
  f.form.show();
  f.form.TextAllBtnClick();
  EXPECT_EQ(f.form.ActivePageIndex(), 1);
  EXPECT_EQ(f.form.TestList->topLevelItemCount(), 0);
  EXPECT_TRUE(f.form.Timer->isActive());
  EXPECT_EQ(f.form.Timer->interval(), 500);
  f.form.TimerTimer();
  EXPECT_FALSE(f.form.Timer->isActive());
  EXPECT_EQ(f.form.FNextTest, 0);
  EXPECT_EQ(f.form.FRunningTests, 0);
  EXPECT_FALSE(f.form.StartBtn->isEnabled());
  EXPECT_FALSE(f.form.StopBtn->isEnabled());
  EXPECT_TRUE(f.form.StatusText->text().isEmpty());
  EXPECT_FALSE(f.form.ProgressBar->isVisible());
}

TEST(Screenshots, ServerListAndEditHost) {
  HostForm f;
  WriteFile(f.config(), ReadFile(kvtest::sourceDir() + "/data/config/hosts.dat"));
  f.form.Language->SetFileName(
      QString::fromStdString(kvtest::sourceDir() + "/data/Language/00000409.ini"));
  f.form.show();
  // Once laid out, as a user first sees it: the dialog widens for its columns then.
  QTest::qWait(50);
  f.form.HostListColumnClick(2);
  f.form.HostList->topLevelItem(1)->setSelected(true);
  const QString dir = QStringLiteral(KV_ARTIFACTS_DIR);
  std::filesystem::create_directories(dir.toStdString());
  const QImage list = f.form.grab().toImage();
  EXPECT_TRUE(list.save(dir + QStringLiteral("/hostlist.png")));
  // The designed size, widened where the list needs it for its columns.
  EXPECT_GE(list.width(), 572);
  EXPECT_EQ(list.height(), 416);

  f.edit.NameEdit->setText("ptbtime1.ptb.de");
  f.edit.DescEdit->setText("Physikalisch-Technische Bundesanstalt, Braunschweig");
  f.edit.ProtocolCombo->setCurrentIndex(0);
  f.edit.CountryEdit->setText("Germany");
  f.edit.show();
  EXPECT_TRUE(f.edit.OkBtn->isEnabled());
  EXPECT_TRUE(f.edit.grab().save(dir + QStringLiteral("/edithost.png")));
  f.edit.hide();
}

TEST(HostList, MainWindowHelpNamesThePageShown) {
  HostForm f;
  TKelvanePanel panel;
  ASSERT_TRUE(panel.FormCreate({"KelvaneCfg"}));
  panel.HostForm = &f.form;
  EXPECT_EQ(panel.Views->Help().HelpKeyword(), "MainWindow");
  f.form.show();
  EXPECT_EQ(panel.Views->Help().HelpKeyword(), "SelectServer");
  f.form.PageControl->setCurrentIndex(1);
  EXPECT_EQ(panel.Views->Help().HelpKeyword(), "TestServer");
}

TEST(HostList, AHostFileOfManyEntriesOpensAndSavesInOnePass) {
  // 120,000 entries (7.8 MB): every key lookup of the host file scanned it from the top and
  // every new row was checked against all rows before it, minutes before the list showed.
  static const char* const kSections[] = {"SNTP",       "TimeTCP",    "TimeUDP",
                                          "DaytimeTCP", "DaytimeUDP", "NIST"};
  constexpr int kPerSection = 20000;
  HostForm f;
  std::string text;
  for (const char* section : kSections) {
    text += std::string("[") + section + "]\n";
    for (int i = kPerSection - 1; i >= 0; --i)
      text += "ntp" + std::to_string(i) + ".example.org=Server " + std::to_string(i) +
              ", a place;Country;ST\n";
  }
  WriteFile(f.config(), text);
  f.form.show();
  QTreeWidget* list = f.form.HostList;
  ASSERT_EQ(list->topLevelItemCount(), 6 * kPerSection);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "ntp0.example.org");
  EXPECT_EQ(list->topLevelItem(0)->text(1), "Server 0, a place");
  EXPECT_EQ(list->topLevelItem(6 * kPerSection - 1)->text(0), "ntp9999.example.org");

  list->topLevelItem(0)->setSelected(true);
  f.form.DeleteBtnClick();
  f.form.done(QDialog::Accepted);
  EXPECT_FALSE(f.form.isVisible());
  platform::IniFile ini(f.machine());
  std::size_t entries = 0;
  for (const char* section : kSections) entries += ini.keys(section).size();
  EXPECT_EQ(entries, 6u * kPerSection - 1);
}

// A long name shows whole once the window is wide enough, never taking more than half the
// list; the description keeps room for its caption.
// The test results' status shows whole: the received time and a long error are not cut,
// however narrow the window (the list scrolls instead), and the column takes the room a
// wider window gives.
TEST(ServerTests, TheStatusColumnShowsItsWholeText) {
  HostForm f;
  WriteFile(f.config(),
            "[SNTP]\nnorth-america.pool.ntp.org.example.net=Pool;US;\nshort.example=Short;;\n");
  f.form.show();
  f.form.TextAllBtnClick();
  f.form.StopBtnClick();
  QTreeWidget* list = f.form.TestList;
  ASSERT_EQ(list->topLevelItemCount(), 2);
  QTest::qWait(50);
  f.form.TestThreadSuccess(nullptr, 0, 46368.9791666667, 12);
  f.form.TestThreadError(nullptr, 1, "The server's answer was not complete when it timed out");
  const QFontMetrics fm = list->fontMetrics();
  auto statusFits = [&](int row) {
    const QString text = list->topLevelItem(row)->text(2);
    return list->columnWidth(2) >= fm.horizontalAdvance(text) + 8;
  };
  ASSERT_TRUE(list->topLevelItem(0)->text(2).startsWith(f.texts.Values("TEST_TIME")));
  for (int width : {f.form.minimumWidth(), 640, 1400}) {
    f.form.resize(width, f.form.height());
    QTest::qWait(50);
    for (int row : {0, 1})
      EXPECT_TRUE(statusFits(row)) << "at " << width << " wide: " << list->columnWidth(2);
    int sum = 0;
    for (int c = 0; c < list->columnCount(); ++c) sum += list->columnWidth(c);
    EXPECT_GE(sum, list->viewport()->width()) << "the columns fill the list at " << width;
  }
  // Wide enough, nothing scrolls and the status has room beyond its text.
  const int wide = list->columnWidth(2);
  f.form.resize(1800, f.form.height());
  QTest::qWait(50);
  EXPECT_GT(list->columnWidth(2), wide) << "the status grows with the window";
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

TEST(HostList, TheNameColumnFitsTheLongestNameUpToHalfTheWidth) {
  HostForm f;
  WriteFile(f.config(),
            "[SNTP]\nnorth-america.pool.ntp.org.example.net=Pool;US;\nshort.example=Short;;\n");
  f.form.show();
  QTest::qWait(50);
  const QTreeWidget* list = f.form.HostList;
  const int needs = list->fontMetrics().horizontalAdvance("north-america.pool.ntp.org.example.net");
  EXPECT_LE(list->columnWidth(0), list->viewport()->width() / 2);
  f.form.resize(1200, f.form.height());
  QTest::qWait(50);
  EXPECT_GE(list->columnWidth(0), needs) << "the name is cut in a wide window";
  EXPECT_LE(list->columnWidth(0), list->viewport()->width() / 2);
  // At the least width the row cannot show beside a half-wide name what the other columns
  // keep: the list scrolls sideways, and the name it scrolls for shows whole.
  f.form.resize(f.form.minimumWidth(), f.form.height());
  QTest::qWait(50);
  EXPECT_GE(list->columnWidth(0), needs);
  EXPECT_TRUE(list->horizontalScrollBar()->isVisible());
}

// At the dialog's least width the list scrolls sideways: the name column uses the room that
// gives and shows the longest shipped name whole, in English and German (also at 150 % and
// on a real screen with a window manager); the description keeps its few words.
TEST(HostList, TheLongestShippedNameShowsWholeAtTheLeastWidth) {
  for (const char* id : {"00000409", "00000407"}) {
    HostForm f;
    WriteFile(f.config(), ReadFile(kvtest::sourceDir() + "/data/config/hosts.dat"));
    f.form.Language->SetFileName(
        QString::fromStdString(kvtest::sourceDir() + "/data/Language/" + id + ".ini"));
    f.form.show();
    QTest::qWait(50);
    f.form.resize(f.form.minimumWidth(), f.form.height());
    QTest::qWait(50);
    ASSERT_LE(f.form.width(), 360 + 1) << id;
    QTreeWidget* list = f.form.HostList;
    ASSERT_NE(f.Row("north-america.pool.ntp.org", 0), nullptr);
    const int fitted = list->columnWidth(0);
    list->resizeColumnToContents(0);
    const int needs = list->columnWidth(0);
    list->setColumnWidth(0, fitted);
    EXPECT_GE(fitted, needs) << id << ": the name is cut at " << list->width() << " px";
    EXPECT_GE(list->columnWidth(THostListView::hcDescription),
              list->fontMetrics().horizontalAdvance("NTP Pool Project") + 8)
        << id;
    const QString dir = QStringLiteral(KV_ARTIFACTS_DIR);
    std::filesystem::create_directories(dir.toStdString());
    f.form.grab().save(dir + QStringLiteral("/hostlist-least-width-%1.png").arg(id));
  }
}

// A user outside the group kelvane cannot read the machine's list: the dialog shows the list
// shipped beside the program and says above it, in the language shown, that the machine's
// list (named) cannot be read, why, and who may read it. A member sees the machine's list
// and no such word.
TEST(HostList, AMachineListThatCannotBeReadIsSaidSoAboveTheShippedOne) {
  for (const char* id : {"00000409", "00000407"}) {
    HostForm f;
    WriteFile(f.config(), "[SNTP]\nshipped1.example=;;\nshipped2.example=;;\n");
    WriteFile(f.machine(), "[SNTP]\nmachine.example=;;\n");
    const std::string language = kvtest::sourceDir() + "/data/Language/" + id + ".ini";
    platform::IniFile ini(language);
    QStringList lines;
    for (const char* key : {"HOSTFILE_UNREADABLE", "HOSTFILE_NOT_MEMBER"})
      lines << QString::fromLatin1(key) + u'=' +
                   QString::fromStdString(ini.readString("KelvanePanel.StringTable.Strings", key));
    f.texts.SetStrings(lines);
    f.form.Language->SetFileName(QString::fromStdString(language));

    f.form.show();
    QTest::qWait(20);
    EXPECT_EQ(HostForm::Names(f.form.HostList), QStringList{"machine.example"}) << id;
    EXPECT_FALSE(f.form.HostFileLabel->isVisible()) << id;
    f.form.hide();
    {
      kvtest::Outsider outsider(f.stage.root());
      ASSERT_TRUE(outsider.ok());
      f.form.show();
      QTest::qWait(20);
      EXPECT_EQ(HostForm::Names(f.form.HostList),
                (QStringList{"shipped1.example", "shipped2.example"}))
          << id;
      ASSERT_TRUE(f.form.HostFileLabel->isVisible())
          << id << ": the shipped list passes for the machine's";
      const QString said = f.form.HostFileLabel->text();
      EXPECT_TRUE(said.contains(QString::fromStdString(f.machine()))) << said.toStdString();
      EXPECT_TRUE(said.contains("Permission denied")) << said.toStdString();
      EXPECT_TRUE(said.contains("kelvane")) << said.toStdString();
      EXPECT_FALSE(said.contains("%s")) << said.toStdString();
      EXPECT_TRUE(
          said.startsWith(std::string(id) == "00000407" ? "Die Serverliste" : "The machine"))
          << said.toStdString();
      EXPECT_EQ(f.form.HostFileFault().Error, EACCES);
      const QString dir = QStringLiteral(KV_ARTIFACTS_DIR);
      std::filesystem::create_directories(dir.toStdString());
      f.form.grab().save(dir + QStringLiteral("/hostlist-not-member-%1.png").arg(id));
      f.form.hide();
    }
    // Back in the group (the folder readable again), the next showing says nothing.
    f.form.show();
    QTest::qWait(20);
    EXPECT_EQ(HostForm::Names(f.form.HostList), QStringList{"machine.example"}) << id;
    EXPECT_FALSE(f.form.HostFileLabel->isVisible()) << id;
    EXPECT_TRUE(f.messages.empty()) << id;
  }
}

// The list of a usual width (about 530 px, then widened to 600) shows the longest shipped
// name, "north-america.pool.ntp.org", whole: the name column fits the longest name up to
// half of the list, whatever the other columns want; the description keeps a few words
// beside it, the list scrolling sideways where it must. Where the screen has room the
// window opens wide enough for every column without scrolling. In English and German (also
// at 150 %, see the .Scaled test).
TEST(HostList, TheLongestShippedNameShowsWholeInAListOfUsualWidth) {
  for (const char* id : {"00000409", "00000407"}) {
    HostForm f;
    WriteFile(f.config(), ReadFile(kvtest::sourceDir() + "/data/config/hosts.dat"));
    f.form.Language->SetFileName(
        QString::fromStdString(kvtest::sourceDir() + "/data/Language/" + id + ".ini"));
    f.form.show();
    QTest::qWait(50);
    QTreeWidget* list = f.form.HostList;
    ASSERT_NE(f.Row("north-america.pool.ntp.org", 0), nullptr);
    const int fewWords = list->fontMetrics().horizontalAdvance("NTP Pool Project") + 8;
    if (f.form.frameGeometry().width() < f.form.screen()->availableGeometry().width() - 40) {
      EXPECT_FALSE(list->horizontalScrollBar()->isVisible())
          << id << ": the window opened at " << f.form.width() << " px with its list scrolling";
    }
    for (int width : {530, 600}) {
      f.form.resize(f.form.width() + width - list->width(), f.form.height());
      QTest::qWait(50);
      ASSERT_NEAR(list->width(), width, 2) << id;
      // What the column needs for its longest name, as the list itself measures it.
      const int fitted = list->columnWidth(0);
      list->resizeColumnToContents(0);
      const int needs = list->columnWidth(0);
      list->setColumnWidth(0, fitted);
      ASSERT_LE(needs, list->viewport()->width() / 2) << id << " " << width;
      EXPECT_GE(list->columnWidth(0), needs) << id << ": the name is cut at " << width;
      EXPECT_LE(list->columnWidth(0), list->viewport()->width() / 2) << id;
      EXPECT_GE(list->columnWidth(THostListView::hcDescription), fewWords)
          << id << ": the description is squeezed at " << width;
    }
  }
}

// A server added goes on the end of the list, chosen and scrolled into sight: the user sees
// what was added and can go on with it (test it, edit it).
TEST(HostList, AnAddedServerIsChosenAndInSight) {
  HostForm f;
  WriteFile(f.config(), ReadFile(kvtest::sourceDir() + "/data/config/hosts.dat"));
  f.form.show();
  f.form.resize(f.form.minimumWidth(), f.form.minimumHeight());
  QTest::qWait(50);
  QTreeWidget* list = f.form.HostList;
  ASSERT_GT(list->topLevelItemCount(), 20);
  list->topLevelItem(0)->setSelected(true);
  f.AnswerEditHost("added.example", "Added", 0, "", "");
  f.form.AddBtnClick();
  QTest::qWait(50);
  QTreeWidgetItem* added = f.Row("added.example", 0);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(HostForm::Names(list).last(), "added.example");
  EXPECT_EQ(f.form.HostList->SelectedRows(), QList<QTreeWidgetItem*>{added});
  EXPECT_EQ(list->currentItem(), added);
  const QRect row = list->visualItemRect(added);
  EXPECT_TRUE(row.top() >= 0 && row.bottom() < list->viewport()->height())
      << "the added server is out of sight: " << row.top() << " in " << list->viewport()->height();
  EXPECT_TRUE(f.form.EditBtn->isEnabled());
}

// While the tests run, also after the last has started and before it reports, the status
// line says they are running; nothing says "stopping" when no one pressed Stop. In English
// and in German.
TEST(ServerTests, TheStatusLineSaysTheTestsRunUntilTheLastReports) {
  for (const char* id : {"00000409", "00000407"}) {
    HostForm f;
    WriteFile(f.config(), kSmallFile);
    const QString file =
        QString::fromStdString(kvtest::sourceDir() + "/data/Language/" + id + ".ini");
    platform::IniFile ini(file.toStdString());
    f.texts.SetStrings(QStringList{
        "TEST_PROGRESS=" + QString::fromStdString(
                               ini.readString("KelvanePanel.StringTable.Strings", "TEST_PROGRESS")),
        "TEST_STOPPING=" + QString::fromStdString(ini.readString("KelvanePanel.StringTable.Strings",
                                                                 "TEST_STOPPING"))});
    f.form.Language->SetFileName(file);
    f.form.show();
    f.form.TextAllBtnClick();
    ASSERT_TRUE(f.form.Timer->isActive());
    // Every test has started (the scheduler is idle) and one is still out.
    f.form.Timer->stop();
    f.form.FRunningTests = 1;
    f.form.UpdateControls();
    EXPECT_EQ(f.form.StatusText->text().trimmed(), f.texts.Values("TEST_PROGRESS")) << id;
    EXPECT_FALSE(f.form.StatusText->text().contains(f.texts.Values("TEST_STOPPING"))) << id;
    EXPECT_TRUE(f.form.StopBtn->isEnabled());
    // Stop calls the tests off at once: the line no longer speaks of a run.
    f.form.StopBtnClick();
    EXPECT_TRUE(f.form.StatusText->text().isEmpty()) << id;
    EXPECT_TRUE(f.form.StartBtn->isEnabled());
  }
}
