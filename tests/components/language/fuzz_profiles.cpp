// Profile files of any content, binary or XML (told apart by their first bytes as the
// component tells them), loaded into a form with controls of several kinds.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "components/language/ALanguage.h"
#include "components/language/AStringTable.h"
#include "platform/files/files.h"
#include "tests/harness/fuzz_check.h"

namespace {

// All controls, the string table and the language component are children of form and are deleted
// with it. The temporary folder holding the profiles goes when the struct does.
struct ProfileForm {
  QTemporaryDir dir;
  std::unique_ptr<QWidget> form{new QWidget};
  TALanguage* lang;

  ProfileForm() {
    form->setObjectName("FuzzForm");
    form->setWindowTitle("Form");
    auto add = [&](QWidget* w, const char* name) { w->setObjectName(name); };
    add(new QLabel("Label", form.get()), "Label1");
    add(new QPushButton("Button", form.get()), "Button1");
    auto* combo = new QComboBox(form.get());
    combo->addItems({"a", "b"});
    add(combo, "Combo1");
    auto* list = new QListWidget(form.get());
    list->addItems({"l1", "l2"});
    add(list, "List1");
    auto* view = new QTreeWidget(form.get());
    view->setHeaderLabels({"c1", "c2"});
    add(view, "View1");
    auto* table = new TAStringTable(form.get());
    table->setObjectName("Strings");
    table->SetStrings({"MSG=text"});
    lang = new TALanguage(form.get());
    lang->setObjectName("Language1");
    lang->AppName = "App";
    lang->DefaultLanguage = "Fuzz";
    // The Language folder is made first, then the profile and locale paths are set, before Loaded
    // and SetLanguage run.
    QDir().mkpath(dir.path() + "/Language");
    lang->SetProfilePath(dir.path());
    lang->SetLocalePath("Language");
    lang->Loaded();
    lang->SetLanguage("Fuzz");
  }
};

// Built once and shared by every seed and every fuzz input, so whatever one Load changes carries
// into the next.
ProfileForm& Form() {
  static ProfileForm form;
  return form;
}

}  // namespace

// The form's texts saved as a profile of either kind, as a seed.
std::string LanguageProfileSeed(bool xml) {
  ProfileForm& f = Form();
  // The old file is removed so that the seed holds only what Save writes. XmlMode chooses between
  // the XML and binary kinds.
  QFile::remove(f.lang->ProfileFileName());
  f.lang->XmlMode = xml;
  kvtest::FuzzCheck(f.lang->Save(), "the seed profile is saved");
  std::string data;
  platform::readFile(f.lang->ProfileFileName().toStdString(), data);
  return data;
}

int FuzzLanguageProfile(const uint8_t* data, size_t size) {
#ifdef KV_LIBFUZZER
  // These are static because QApplication keeps referring to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) {
    // The offscreen platform lets the widgets exist without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
#endif
  ProfileForm& f = Form();
  const std::string path = f.lang->ProfileFileName().toStdString();
  // The input replaces the profile file whole, and Load(true) then reads it into the form. A
  // return of 0 is what libFuzzer expects.
  kvtest::FuzzCheck(
      platform::writeFileAtomic(path, std::string(reinterpret_cast<const char*>(data), size)),
      "profile written");
  f.lang->Load(true);
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzLanguageProfile(data, size);
}
#endif
