// The Time Source page: the list of servers and its buttons.
#include "settings/ServerListLine.h"
#include "tests/panel/settingsform/settings_form_fixture.h"

using namespace settingsformtest;

namespace {

TEST(SettingsTimeSourcePage, AddRemoveAndMove) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0", "b.example=1", "c.example=2"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.Language->SetFileName(QString::fromStdString(fx.stage.dir() + "/none.ini"));

  auto only = [&](int row) {
    f.SourceTab->HostList->clearSelection();
    if (row >= 0) f.SourceTab->HostList->topLevelItem(row)->setSelected(true);
  };
  auto hosts = [&] {
    QStringList out;
    for (int i = 0; i < f.SourceTab->HostList->topLevelItemCount(); ++i)
      out << f.SourceTab->HostList->topLevelItem(i)->text(0) + u'/' +
                 QString::number(
                     f.SourceTab->HostList->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    return out.join(u' ');
  };

  // Moving is offered only where it can go.
  only(0);
  EXPECT_FALSE(f.SourceTab->HostUpBtn->isEnabled());
  EXPECT_TRUE(f.SourceTab->HostDownBtn->isEnabled());
  only(2);
  EXPECT_TRUE(f.SourceTab->HostUpBtn->isEnabled());
  EXPECT_FALSE(f.SourceTab->HostDownBtn->isEnabled());
  f.SourceTab->HostList->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(f.SourceTab->HostUpBtn->isEnabled());
  EXPECT_FALSE(f.SourceTab->HostDownBtn->isEnabled());
  EXPECT_TRUE(f.SourceTab->RemoveHostBtn->isEnabled());
  only(-1);
  EXPECT_FALSE(f.SourceTab->RemoveHostBtn->isEnabled());

  only(0);
  f.SourceTab->HostDownBtn->click();
  EXPECT_EQ(hosts(), "b.example/1 a.example/0 c.example/2");
  EXPECT_TRUE(f.SourceTab->HostList->topLevelItem(1)->isSelected());
  f.SourceTab->HostDownBtn->click();
  EXPECT_EQ(hosts(), "b.example/1 c.example/2 a.example/0");
  f.SourceTab->HostUpBtn->click();
  f.SourceTab->HostUpBtn->click();
  EXPECT_EQ(hosts(), "a.example/0 b.example/1 c.example/2");

  // The server list dialog hands over its selected rows; rows already listed (in any letter
  // case) are not added twice, the same host with another protocol is.
  QString languageSeen;
  f.OnSelectHosts = [&](const QString& language, QList<TKVChosenHost>& chosen) {
    languageSeen = language;
    chosen = {{TKVSettingsTimeSourcePage::ListImage(2), "A.EXAMPLE", "sntp", 0},
              {TKVSettingsTimeSourcePage::ListImage(3), "a.example", "Time UDP", 2},
              {TKVSettingsTimeSourcePage::ListImage(5), "nist.example", "NIST", 5},
              {TKVSettingsTimeSourcePage::ListImage(5), "nist.example", "NIST", 5}};
    return true;
  };
  f.ApplyBtn->setEnabled(false);
  f.SourceTab->AddHostBtn->click();
  EXPECT_EQ(languageSeen, f.Language->FileName());
  EXPECT_EQ(hosts(), "a.example/0 b.example/1 c.example/2 a.example/2 nist.example/5");
  EXPECT_TRUE(f.ApplyBtn->isEnabled());
  EXPECT_FALSE(f.SourceTab->HostList->topLevelItem(4)->icon(0).isNull());
  // A cancelled server list adds nothing.
  f.OnSelectHosts = [](const QString&, QList<TKVChosenHost>& chosen) {
    chosen = {{QIcon(), "x.example", "SNTP", 0}};
    return false;
  };
  f.SourceTab->AddHostBtn->click();
  EXPECT_EQ(f.SourceTab->HostList->topLevelItemCount(), 5);

  only(1);
  f.SourceTab->HostList->topLevelItem(3)->setSelected(true);
  f.SourceTab->RemoveHostBtn->click();
  EXPECT_EQ(hosts(), "a.example/0 c.example/2 nist.example/5");

  // Removing every row leaves Apply off in unicast mode.
  f.SourceTab->HostList->selectAll();
  f.SourceTab->RemoveHostBtn->click();
  EXPECT_EQ(f.SourceTab->HostList->topLevelItemCount(), 0);
  EXPECT_FALSE(f.ApplyBtn->isEnabled());
}

TEST(SettingsTimeSourcePage, RowsAlternateTheirBackground) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0", "b.example=1"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.PageControl->setCurrentIndex(2);
  f.SourceTab->HostList->clearSelection();
  f.SourceTab->HostList->setCurrentItem(nullptr);
  pump(20);
  const QImage shot = f.SourceTab->HostList->viewport()->grab().toImage();
  const QRect r0 = f.SourceTab->HostList->visualItemRect(f.SourceTab->HostList->topLevelItem(0));
  const QRect r1 = f.SourceTab->HostList->visualItemRect(f.SourceTab->HostList->topLevelItem(1));
  // A point right of the texts, inside the first column.
  const QPoint p0(r0.left() + r0.width() / 2 + 40, r0.center().y());
  const QPoint p1(r1.left() + r1.width() / 2 + 40, r1.center().y());
  EXPECT_EQ(QColor(shot.pixel(p0)), QColor(228, 228, 228));
  EXPECT_EQ(QColor(shot.pixel(p1)), f.SourceTab->HostList->palette().color(QPalette::Base));
}

// Choosing a server of the list, by a click or by the keys, changes nothing: Apply stays off
// and Cancel closes without asking; Move up, Move down and Remove follow the choice.
TEST(SettingsTimeSourcePage, ChoosingAServerIsNoChange) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=0", "b.example=1", "c.example=2"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  f.PageControl->setCurrentWidget(f.SourceTab);
  pump();
  QTreeWidget* list = f.SourceTab->HostList;
  ASSERT_FALSE(f.ApplyBtn->isEnabled());
  const QRect row = list->visualItemRect(list->topLevelItem(1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
  pump();
  ASSERT_EQ(list->selectedItems().size(), 1);
  EXPECT_TRUE(f.SourceTab->HostUpBtn->isEnabled());
  EXPECT_TRUE(f.SourceTab->RemoveHostBtn->isEnabled());
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Space);
  pump();
  EXPECT_FALSE(f.ApplyBtn->isEnabled()) << "choosing a row marked the dialog changed";
  auto box = answerBox(&f, QMessageBox::No);
  f.CancelBtn->click();
  pump(100);
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(box->seen()) << "Cancel asked to save changes";
  EXPECT_EQ(fx.saves, 0);
  EXPECT_EQ(list->topLevelItemCount(), 3);
}

// The page reads the lines as the service asks by them, and a save keeps each line as it was
// stored, whatever blanks a line stored by hand carries: no server's protocol changes.
TEST(SettingsTimeSourcePage, ASaveKeepsTheProtocolTheServiceAsksBy) {
  Fixture fx;
  TAKelvaneSettings s;
  s.HostList = {"a.example=3 ", "b.example=\t4", "c.example= 5", "d.example=9", "e.example=x"};
  fx.store(s);
  TKVPanelSettingsForm& f = fx.show();
  ASSERT_TRUE(f.ApplyBtnClick());
  TAKelvaneSettings saved;
  saved.Load();
  EXPECT_EQ(saved.HostList, s.HostList);
  for (size_t i = 0; i < s.HostList.size() && i < saved.HostList.size(); ++i)
    EXPECT_EQ(ReadServerLine(saved.HostList[i]).Protocol, ReadServerLine(s.HostList[i]).Protocol)
        << s.HostList[i];
}

}  // namespace
