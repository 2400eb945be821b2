// The main window's Skin menu.
#include "panel/mainwindow/PanelSkinMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QSet>
#include <exception>

#include "panel/common/PanelTexts.h"
#include "panel/mainwindow/detail/ListMenu.h"
#include "panel/skinpack/SkinPack.h"
#include "settings/AKelvaneSettings.h"

using namespace kelvane::listmenu;

// The window is the connection's context, so the click stops reaching this object once the window
// is gone.
TPanelSkinMenu::TPanelSkinMenu(TPanelSkinMenuWindow window, std::function<void()> skinApplied)
    : w_(std::move(window)), skinApplied_(std::move(skinApplied)) {
  QObject::connect(w_.SkinDefaultItem, &QAction::triggered, w_.Choice.Window,
                   [this] { ViewDefaultSkinItemClick(); });
}

void TPanelSkinMenu::NameItems() {
  QSet<QChar> used;
  // Item tags are 1-based indexes into Names. Items tagged 0 or past the end keep their text.
  for (QAction* item : w_.Choice.Items->actions()) {
    const int tag = item->data().toInt();
    if (tag >= 1 && tag <= Names.size())
      item->setText(ItemText(LocalName(w_.StringTable, "SKIN_", Names[tag - 1]), used));
  }
}

void TPanelSkinMenu::LoadSkinList() {
  Names = FillChoiceMenu(
      w_.Choice, QStringLiteral("Skins"), QStringLiteral("*.qss"),
      [](const QString& name) { return name; }, [this](QAction* item) { ViewSkinItemClick(item); });
}

bool TPanelSkinMenu::Apply(int index) {
  const QString skin = Names.value(index);
  // A file that cannot be read leaves the skin in effect.
  const bool applied = index >= 0 && index < Names.size() && PlainFileName(skin) &&
                       w_.SkinData->LoadFromCompressedFile(FileBesideProgram(
                           QStringLiteral("Skins/") + skin + QStringLiteral(".qss")));
  // This runs even when loading failed. The window and the check marks then follow the skin still
  // in effect.
  skinChanged(index);
  return applied;
}

void TPanelSkinMenu::ShowStored(const QString& name, std::vector<platform::LocalText>& notes) {
  // The start shows the stored choice and stores nothing; a skin whose file is not there (or
  // cannot be read) leaves the built-in look, said, and the stored choice stays.
  const bool builtIn = name.isEmpty() || name == QLatin1String("Default");
  // A failed Apply on the built-in name stays silent. "Default" is not in Names, so Apply(-1)
  // fails, builtIn is true, and no note is added.
  if (Apply(int(Names.indexOf(name))) || builtIn) return;
  notes.push_back(platform::LocalText::Of("NOTE_SKIN_MISSING", BuiltInText("NOTE_SKIN_MISSING"),
                                          {platform::LocalText::Plain(name.toStdString())}));
}

void TPanelSkinMenu::SetSkin(const QString& name, int index) {
  // A name not in Names stays -1. Apply then fails, and nothing is stored.
  if (index == -1) index = int(Names.indexOf(name));
  if (!Apply(index)) return;
  try {
    // The choice is stored only once the skin is in effect. A failure to store is reported and
    // leaves the skin showing.
    w_.Choice.Settings.SetSkin(Names.value(index).toStdString());
  } catch (const std::exception& e) {
    w_.Choice.ReportSaveError(e.what());
  }
}

void TPanelSkinMenu::ViewDefaultSkinItemClick() {
  w_.SkinData->LoadCompressedStoredSkin();
  try {
    w_.Choice.Settings.SetSkin(std::string());
  } catch (const std::exception& e) {
    w_.Choice.ReportSaveError(e.what());
  }
  // Index -1 checks tag 0, so no skin's item stays checked.
  skinChanged(-1);
}

void TPanelSkinMenu::skinChanged(int index) {
  skinApplied_();
  CheckTag(w_.Choice.Items, index + 1);
  // The built-in item's check follows the file in effect, not the index passed in.
  w_.SkinDefaultItem->setChecked(w_.SkinData->FileName().isEmpty());
}

void TPanelSkinMenu::ViewSkinItemClick(QAction* item) {
  if (!item) return;
  SetSkin(QString(), item->data().toInt() - 1);
}
