// The main window's Language menu.
#include "panel/mainwindow/PanelLanguageMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenuBar>
#include <exception>

#include "components/language/ASimpleLanguage.h"
#include "components/language/QtTranslations.h"
#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/detail/ListMenu.h"
#include "settings/AKelvaneSettings.h"

using namespace kelvane::listmenu;

namespace {

// The id used when the requested language has no file, for both the texts and the help.
const char* const kDefaultLanguage = "00000409";

}  // namespace

TPanelLanguageMenu::TPanelLanguageMenu(TPanelLanguageMenuWindow window,
                                       std::function<void()> retranslate,
                                       std::function<void()> relayout)
    : w_(std::move(window)), retranslate_(std::move(retranslate)), relayout_(std::move(relayout)) {}

void TPanelLanguageMenu::LoadLanguageList() {
  Ids = FillChoiceMenu(
      w_.Choice, QStringLiteral("Language"), QStringLiteral("*.ini"),
      [this](const QString& id) {
        // Each language is offered in its own tongue: a user who cannot read the current one
        // still finds theirs.
        const QString name = NativeLanguageName(id);
        // Falls back to the string table's name when the language has no native name.
        return name.isEmpty() ? w_.Language->FindLanguageName(id, false, true) : name;
      },
      [this](QAction* item) { LanguageItemClick(item); });
}

QString TPanelLanguageMenu::Apply(const QString& id) {
  // Apply has a single return, and the cursor is restored just before it.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QString languageId = id;
  QString file = FileBesideProgram(QStringLiteral("Language/") + languageId + ".ini");
  // An id that is not a plain file name, or has no file, is replaced by the default. If even the
  // default's file is missing, the texts stay as loaded and nothing relays, but the default id is
  // still returned.
  if (!PlainFileName(languageId) || !FileExists(file)) {
    languageId = QString::fromLatin1(kDefaultLanguage);
    file = FileBesideProgram(QStringLiteral("Language/") + languageId + ".ini");
  }
  if (FileExists(file)) {
    w_.Language->SetFileName(file);
    LoadQtTranslations(languageId);
    retranslate_();
    // Only a visible menu bar is hidden and shown again, so it redraws with the translated titles;
    // a hidden one stays hidden.
    if (!w_.MainMenuBar->isHidden()) {
      w_.MainMenuBar->hide();
      w_.MainMenuBar->show();
    }
    // Translated captions have other widths.
    relayout_();
  }

  // The help is looked up apart from the texts: first for the language in effect, then for the
  // default. When neither file exists, HelpFile keeps its old value.
  QString help = FileBesideProgram(QStringLiteral("Help/") + languageId + "/index.html");
  if (!FileExists(help))
    help = FileBesideProgram(QStringLiteral("Help/") + kDefaultLanguage + "/index.html");
  if (FileExists(help)) HelpFile = help;

  // Only an id in the list gets its item checked, at tag index + 1.
  const int shown = int(Ids.indexOf(languageId));
  if (shown >= 0) CheckTag(w_.Choice.Items, shown + 1);
  QApplication::restoreOverrideCursor();
  return languageId;
}

void TPanelLanguageMenu::ShowStored(const QString& id, std::vector<platform::LocalText>& notes) {
  // The start shows the stored choice and stores nothing: a language without its file is
  // shown in English and said, and the stored choice stays for the day its file is there.
  const QString shown = Apply(id);
  const QString name = NativeLanguageName(shown);
  // A note is added only when a fallback took place; it names the stored id and the language
  // shown, by native name where there is one.
  if (shown != id)
    notes.push_back(platform::LocalText::Of(
        "NOTE_LANGUAGE_MISSING", BuiltInText("NOTE_LANGUAGE_MISSING"),
        {platform::LocalText::Plain(id.toStdString()),
         platform::LocalText::Plain((name.isEmpty() ? shown : name).toStdString())}));
}

void TPanelLanguageMenu::SetLanguage(const QString& id, int index) {
  // Index -1 means the given id; otherwise the listed id. The settings store the id Apply returns,
  // so a fallback is stored too, unlike in ShowStored.
  const QString languageId = Apply(index == -1 ? id : Ids.value(index));
  try {
    w_.Choice.Settings.SetLanguage(languageId.toStdString());
  } catch (const std::exception& e) {
    // A failed save is reported, but the language stays applied.
    w_.Choice.ReportSaveError(e.what());
  }
}

void TPanelLanguageMenu::LanguageItemClick(QAction* item) {
  const int tag = item ? item->data().toInt() : 0;
  // A null item gives tag 0; any tag outside 1 to Ids.size() is ignored.
  if (tag <= 0 || tag > Ids.size()) return;
  SetLanguage(QString(), tag - 1);
}
