// The help-context manager: nothing outside the designer; numbering that keeps and skips the
// contexts in use; the context file's entries, replaced per form and application; loading
// numbers back onto components without one; reset; the hand-over to the other forms; damaged
// files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstring>
#include <memory>

#include "components/controls/AHelpContextManager.h"
#include "platform/files/files.h"
#include "tests/harness/harness.h"

namespace {

// A named form with four named children, one unnamed label and a manager. Every widget is parented
// to w and is destroyed with it. asked records each prompt the manager makes.
struct Form {
  std::unique_ptr<QWidget> w{new QWidget};
  TAHelpContextManager* m;
  QPushButton* ok;
  QLabel* label;
  QLineEdit* edit;
  QGroupBox* group;
  std::vector<std::pair<QString, QString>> asked;

  Form(const QString& name, const QString& file, bool yes = true) {
    w->setObjectName(name);
    w->setWindowTitle("Title of " + name);
    ok = new QPushButton("OK", w.get());
    ok->setObjectName("OkBtn");
    label = new QLabel("Version 1.2", w.get());
    label->setObjectName("Label1");
    edit = new QLineEdit("typed", w.get());
    edit->setObjectName("Edit1");
    group = new QGroupBox("Group", w.get());
    group->setObjectName("Group1");
    // This label has no name, and no entry for it appears in the list that Save writes.
    new QLabel("unnamed", w.get());
    m = new TAHelpContextManager(w.get());
    m->setObjectName("HelpContext1");
    m->Application = "App";
    m->FileName = file;
    // Save, Load and Reset act only while Designing is true.
    m->Designing = true;
    // Stands in for the confirmation prompt: it records the text and caption and answers with yes.
    // It captures this, so the recorded prompts land in this Form's asked.
    m->Ask = [this, yes](const QString& text, const QString& caption) {
      asked.emplace_back(text, caption);
      return yes;
    };
  }
};

// memcpy reads the 4-byte value in host byte order and avoids a misaligned read.
int32_t int32At(const std::string& d, std::size_t at) {
  int32_t v;
  std::memcpy(&v, d.data() + at, 4);
  return v;
}

// Stops at the first NUL or at the width, so a name that fills its whole field is still read.
std::string fieldAt(const std::string& d, std::size_t at, std::size_t width) {
  return std::string(d.data() + at, strnlen(d.data() + at, width));
}

// The form names of the file's entries, in order.
std::vector<std::string> entries(const std::string& file) {
  std::string d;
  platform::readFile(file, d);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos + 260 <= d.size()) {
    out.push_back(fieldAt(d, pos + 50, 50));
    // An entry whose length reaches past the end moves pos beyond the data, and the loop stops at
    // the next check.
    pos += 260 + std::size_t(int32At(d, pos + 256));
  }
  return out;
}

TEST(HelpContext, NothingOutsideTheDesigner) {
  kvtest::Stage stage;
  const QString file = QString::fromStdString(stage.dir()) + "/help.ctx";
  Form f("MainForm", file);
  f.m->Designing = false;
  f.ok->setProperty("Tag", 5);
  // With Designing off, nothing asks, no file appears and no Tag changes.
  EXPECT_FALSE(f.m->Save()) << "nothing is saved outside the designer";
  f.m->Load(true);
  f.m->Reset();
  EXPECT_TRUE(f.asked.empty());
  EXPECT_FALSE(platform::fileExists(file.toStdString()));
  EXPECT_EQ(f.ok->property("Tag").toInt(), 5);
}

TEST(HelpContext, SaveNumbersAndWritesTheEntry) {
  kvtest::Stage stage;
  const QString file = QString::fromStdString(stage.dir()) + "/help.ctx";
  Form f("MainForm", file);
  // Numbering runs in steps of 10 from 10000 and skips numbers in use. OK gets 10010, the label
  // keeps 10030, the edit gets 10020, and the group skips 10030 to get 10040.
  f.label->setProperty("HelpContext", 10030);  // a component that has a context keeps it
  EXPECT_TRUE(f.m->Save());
  ASSERT_EQ(f.asked.size(), 1u);
  EXPECT_EQ(f.asked[0].first, "Save to Context File '" + file + "'?");
  EXPECT_EQ(f.asked[0].second, "Save?");
  std::string d;
  ASSERT_TRUE(platform::readFile(file.toStdString(), d));
  EXPECT_EQ(fieldAt(d, 0, 50), "App");
  EXPECT_EQ(fieldAt(d, 50, 50), "MainForm");
  EXPECT_EQ(fieldAt(d, 100, 50), "QWidget");
  EXPECT_EQ(fieldAt(d, 150, 102), "Title of MainForm");
  EXPECT_EQ(int32At(d, 252), 10000) << "a form without a context is written as BaseValue";
  const std::string list = d.substr(260);
  EXPECT_EQ(int32At(d, 256), int32_t(list.size()));
  // Each item is name.class."caption".number plus a tab. The line edit's caption is empty although
  // it holds "typed".
  EXPECT_EQ(list,
            "OkBtn.QPushButton.\"OK\".10010\tLabel1.QLabel.\"Version 1.2\".10030\t"
            "Edit1.QLineEdit.\"\".10020\tGroup1.QGroupBox.\"Group\".10040\t");
  EXPECT_EQ(f.ok->property("Tag").toInt(), 0) << "the components keep their values";

  // Saving declined: nothing changes.
  Form declined("MainForm", file, false);
  // A declined save returns false and leaves the file with its single entry.
  EXPECT_FALSE(declined.m->Save());
  EXPECT_EQ(entries(file.toStdString()), std::vector<std::string>{"MainForm"});
}

TEST(HelpContext, ASaveThatCannotReplaceTheFileSaysSoAndKeepsIt) {
  kvtest::Stage stage;
  const QString file = QString::fromStdString(stage.dir()) + "/help.ctx";
  EXPECT_TRUE(Form("A", file).m->Save());
  std::string before;
  ASSERT_TRUE(platform::readFile(file.toStdString(), before));
  // The temporary file's name is taken by a folder, so the rewrite cannot happen.
  ASSERT_EQ(mkdir((stage.dir() + "/help.$$$").c_str(), 0700), 0);
  EXPECT_FALSE(Form("B", file).m->Save());
  std::string after;
  ASSERT_TRUE(platform::readFile(file.toStdString(), after));
  EXPECT_EQ(after, before);
}

TEST(HelpContext, EntriesPerFormAndApplication) {
  kvtest::Stage stage;
  const QString file = QString::fromStdString(stage.dir()) + "/help.ctx";
  // A second save of form A replaces its earlier entry and puts it last.
  for (const char* name : {"A", "B", "A"}) EXPECT_TRUE(Form(name, file).m->Save());
  EXPECT_EQ(entries(file.toStdString()), (std::vector<std::string>{"B", "A"}));
  Form other("A", file);
  // Another application name gives its own entry, even for the same form.
  other.m->Application = "Other";
  EXPECT_TRUE(other.m->Save());
  EXPECT_EQ(entries(file.toStdString()), (std::vector<std::string>{"B", "A", "A"}));
  EXPECT_FALSE(platform::fileExists(stage.dir() + "/help.$$$"));

  // A damaged tail (an entry claiming more than the file holds) is kept as far as it goes.
  std::string d;
  platform::readFile(file.toStdString(), d);
  // A header for form C whose list claims 1 << 30 bytes, followed by a short list.
  std::string tail(260, '\0');
  std::memcpy(tail.data(), "App", 3);
  std::memcpy(tail.data() + 50, "C", 1);
  const int32_t huge = 1 << 30;
  std::memcpy(tail.data() + 256, &huge, 4);
  ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), d + tail + "OkBtn.X.\"\".5\t"));
  Form b("B", file);
  EXPECT_TRUE(b.m->Save());
  // Saving B keeps the damaged C entry and puts the new B after it.
  EXPECT_EQ(entries(file.toStdString()), (std::vector<std::string>{"A", "A", "C", "B"}));
  // A negative length ends the reading; a load finds nothing past it and does not fail.
  std::string bad(260, '\0');
  std::memcpy(bad.data(), "App", 3);
  std::memcpy(bad.data() + 50, "B", 1);
  // A negative length stops the reading at this header.
  const int32_t negative = -7;
  std::memcpy(bad.data() + 256, &negative, 4);
  ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), bad + "junk"));
  Form c("B", file);
  c.m->Load(true);
  // The load finds nothing and sets no Tag.
  EXPECT_EQ(c.ok->property("Tag").toInt(), 0);
}

TEST(HelpContext, LoadGivesNumbersOnlyWhereThereAreNone) {
  kvtest::Stage stage;
  const QString file = QString::fromStdString(stage.dir()) + "/help.ctx";
  {
    Form f("MainForm", file);
    // The form's own context is stored in the header.
    f.w->setProperty("HelpContext", 500);
    EXPECT_TRUE(f.m->Save());
  }
  Form g("MainForm", file);
  g.edit->setProperty("Tag", 7);
  g.m->Load(true);
  EXPECT_EQ(g.asked[0].first, "Load from Context File '" + file + "'?");
  EXPECT_EQ(g.asked[0].second, "Load?");
  // Numbers from the file go only to components whose Tag is 0; the edit's 7 stays. The label's
  // caption contains a dot, yet its number, 10020, is still read.
  EXPECT_EQ(g.ok->property("Tag").toInt(), 10010);
  EXPECT_EQ(g.label->property("Tag").toInt(), 10020) << "the number after the caption's dots";
  EXPECT_EQ(g.edit->property("Tag").toInt(), 7);
  EXPECT_EQ(g.group->property("Tag").toInt(), 10040);
  EXPECT_EQ(g.w->property("Tag").toInt(), 500) << "the form takes the header's context";

  Form h("MainForm", file);
  // Load(false) reads the file but sets nothing.
  h.m->Load(false);
  EXPECT_EQ(h.ok->property("Tag").toInt(), 0) << "without apply nothing is applied";

  // Reset sets the Tag of every component and of the form back to 0.
  g.m->Reset();
  EXPECT_EQ(g.asked.back().first, "Reset all Context ID's");
  EXPECT_EQ(g.asked.back().second, "Reset?");
  for (QObject* o : {static_cast<QObject*>(g.ok), static_cast<QObject*>(g.edit),
                     static_cast<QObject*>(g.w.get())})
    EXPECT_EQ(o->property("Tag").toInt(), 0);
}

// A context file an older program wrote in a Windows code page: its form names are read as
// such, and the form finds its entry.
TEST(HelpContext, AFormNameInALegacyCodePageIsFound) {
  kvtest::Stage stage;
  const QString file = QString::fromStdString(stage.dir()) + "/help.ctx";
  {
    Form f("Übersicht", file);
    f.w->setProperty("HelpContext", 500);
    EXPECT_TRUE(f.m->Save());
  }
  std::string d;
  ASSERT_TRUE(platform::readFile(file.toStdString(), d));
  ASSERT_EQ(fieldAt(d, 50, 50), "Übersicht");
  // Overwrites the UTF-8 name with the single-byte code-page form written below, padded with NULs.
  std::memset(d.data() + 50, 0, 50);
  std::memcpy(d.data() + 50,
              "\xdc"
              "bersicht",
              9);
  ASSERT_TRUE(platform::writeFileAtomic(file.toStdString(), d));
  Form g("Übersicht", file);
  g.m->Load(true);
  // The entry is found by its name, so both the form and its button get their numbers.
  EXPECT_EQ(g.w->property("Tag").toInt(), 500);
  EXPECT_EQ(g.ok->property("Tag").toInt(), 10010);
}

TEST(HelpContext, PrimaryHandsItsSettingsOn) {
  kvtest::Stage stage;
  const QString file = QString::fromStdString(stage.dir()) + "/help.ctx";
  Form main("MainForm", file);
  main.m->Primary = true;
  Form options("Options", "elsewhere.ctx");
  options.m->Application = "Old";
  // A primary manager's save copies its file name and application onto the other forms' managers.
  EXPECT_TRUE(main.m->Save());
  EXPECT_EQ(options.m->FileName, file);
  EXPECT_EQ(options.m->Application, "App");

  // Reset also reaches a manager on a component of the other form.
  auto* frame = new QWidget(options.w.get());
  frame->setObjectName("Frame1");
  // Marks the frame so that Reset looks inside it for further managers.
  frame->setProperty("kvOwner", true);
  auto* inner = new TAHelpContextManager(frame);
  inner->setObjectName("Inner");
  main.m->FileName = "reset.ctx";
  main.m->Reset();
  EXPECT_EQ(inner->FileName, "reset.ctx");

  // Taking: the first primary manager of a form gives its settings.
  TAHelpContextManager taker;
  options.m->Primary = true;
  options.m->FileName = "taken.ctx";
  // The taker belongs to no form; it takes the settings of the given form's first primary manager.
  taker.UpdateFormContext(options.w.get(), true);
  EXPECT_EQ(taker.FileName, "taken.ctx");
}

}  // namespace
