// The language family's saves: a form's texts into a language profile (binary and XML), into
// a simple language file (INI), and the help context file. Each file holds the records of
// other forms too, which a save of one form keeps.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "components/controls/AHelpContextManager.h"
#include "components/language/ALanguage.h"
#include "components/language/ASimpleLanguage.h"
#include "tests/stores/store_rows.h"

using kvtest::FailedWith;
using kvtest::FailingCallRow;

namespace storerows {
namespace {

// A form of a few controls whose texts end with its tag.
struct Form {
  // The label and button are children of w, so they are freed with it. The title and both texts
  // end with tag, which tells one save's records from another's.
  Form(const QString& name, const QString& tag) : w(new QWidget) {
    w->setObjectName(name);
    w->setWindowTitle("Form " + tag);
    auto* label = new QLabel("Label " + tag, w.get());
    label->setObjectName("Label1");
    auto* button = new QPushButton("Button " + tag, w.get());
    button->setObjectName("Button1");
  }
  // Owns the widget tree, including any component parented to it.
  std::unique_ptr<QWidget> w;
};

// Profile folder of the stage; ProfileRow creates it together with its Language subfolder.
QString Profiles(const std::string& dir) {
  return QString::fromStdString(dir) + "/profiles";
}

// A form with its language profile read, as a translator has it open.
struct ProfileForm : Form {
  // lang is parented to w, so the form frees it. Loaded() runs after every property is set, and
  // SetLanguage comes last.
  ProfileForm(const std::string& dir, const QString& name, const QString& tag, bool xml)
      : Form(name, tag), lang(new TALanguage(w.get())) {
    lang->setObjectName("Language1");
    lang->AppName = "App";
    lang->XmlMode = xml;
    lang->DefaultLanguage = "Deutsch";
    lang->SetProfilePath(Profiles(dir));
    lang->SetLocalePath("Language");
    lang->Loaded();
    lang->SetLanguage("Deutsch");
  }
  // The translator's new texts.
  void Edit(const QString& tag) {
    // Changes the title and the label but not the button, so the saved record mixes new and
    // unchanged texts.
    w->setWindowTitle("Form " + tag);
    w->findChild<QLabel*>("Label1")->setText("Label " + tag);
  }
  TALanguage* lang;
};

FailingCallRow ProfileRow(const std::string& name, bool xml) {
  // Shared by prepare, run and done, so the form built in prepare lives on until run saves it and
  // done frees it.
  auto held = std::make_shared<std::unique_ptr<ProfileForm>>();
  FailingCallRow row;
  row.name = name;
  row.files = {"profiles"};
  row.prepare = [xml, held](const std::string& dir) {
    // Drops any form left over from an earlier prepare before the files are rebuilt.
    held->reset();
    QDir().mkpath(Profiles(dir) + "/Language");
    // OtherForm is saved before MainForm, so the profile holds both records before the run saves
    // only MainForm.
    for (const QString form : {"OtherForm", "MainForm"}) {
      ProfileForm f(dir, form, "old " + form, xml);
      (void)f.lang->Save();
    }
    *held = std::make_unique<ProfileForm>(dir, "MainForm", "", xml);
    (*held)->Edit("new");
  };
  // Saves only the held MainForm, which now carries its edited texts.
  row.run = [held](const std::string&) { return Saved((*held)->lang->Save()); };
  // Litter is any name that starts with a dot or contains ".$$$" anywhere.
  row.litter = [](const std::string& n) { return n[0] == '.' || n.find(".$$$") != n.npos; };
  row.done = [held] { held->reset(); };
  return row;
}

struct SimpleForm : Form {
  // lang is a child of w and writes to the INI file at path.
  SimpleForm(const std::string& path, const QString& name, const QString& tag)
      : Form(name, tag), lang(new TASimpleLanguage(w.get())) {
    lang->setObjectName("Language");
    lang->SetFileName(QString::fromStdString(path));
  }
  TASimpleLanguage* lang;
};

FailingCallRow SimpleLanguageRow() {
  auto held = std::make_shared<std::unique_ptr<SimpleForm>>();
  FailingCallRow row;
  row.name = "SimpleLanguageSave";
  row.files = {"lang"};
  row.prepare = [held](const std::string& dir) {
    held->reset();
    const std::string path = dir + "/lang/deutsch.ini";
    // A comment and a Notes section that no form owns; a save of MainForm must keep both.
    WriteText(path, "; mine\r\n[Notes]\r\nkept=yes\r\n");
    for (const QString form : {"OtherForm", "MainForm"}) {
      SimpleForm f(path, form, "old " + form);
      f.w->setWindowTitle("Form old " + form);
      f.lang->Save();
    }
    *held = std::make_unique<SimpleForm>(path, "MainForm", "");
    (*held)->w->setWindowTitle("Form new");
  };
  // The failure is reported as an exception, not through a return value, so its message becomes
  // the row's failure text.
  row.run = [held](const std::string&) {
    try {
      (*held)->lang->Save();
      return kvtest::Succeeded();
    } catch (const std::exception& e) {
      return FailedWith(e.what());
    }
  };
  row.litter = [](const std::string& n) { return n[0] == '.'; };
  row.done = [held] { held->reset(); };
  return row;
}

// Each call builds a fresh form and manager. Designing is set, and Ask answers yes to every
// question, so Save goes ahead without a prompt.
bool SaveContexts(const std::string& path, const QString& name, const QString& tag) {
  Form f(name, tag);
  auto* m = new TAHelpContextManager(f.w.get());
  m->setObjectName("HelpContext1");
  m->Application = "App";
  m->FileName = QString::fromStdString(path);
  m->Designing = true;
  m->Ask = [](const QString&, const QString&) { return true; };
  return m->Save();
}

FailingCallRow HelpContextRow() {
  FailingCallRow row;
  row.name = "HelpContextSave";
  row.files = {"help"};
  row.prepare = [](const std::string& dir) {
    QDir().mkpath(QString::fromStdString(dir) + "/help");
    (void)SaveContexts(dir + "/help/app.ctx", "OtherForm", "other");
    (void)SaveContexts(dir + "/help/app.ctx", "MainForm", "old");
  };
  row.run = [](const std::string& dir) {
    return Saved(SaveContexts(dir + "/help/app.ctx", "MainForm", "new"));
  };
  row.litter = [](const std::string& n) { return n.find(".$$$") != n.npos; };
  return row;
}

}  // namespace

// Four rows: the binary profile, the XML profile, the INI language file and the help context file.
std::vector<FailingCallRow> LanguageRows() {
  return {ProfileRow("LanguageProfileSave", false), ProfileRow("LanguageProfileSaveXml", true),
          SimpleLanguageRow(), HelpContextRow()};
}

}  // namespace storerows
