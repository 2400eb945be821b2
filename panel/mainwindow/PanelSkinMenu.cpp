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

TPanelSkinMenu::TPanelSkinMenu(TPanelSkinMenuWindow window, std::function<void()> skinApplied)
    : w_(std::move(window)), skinApplied_(std::move(skinApplied)) {
  QObject::connect(w_.SkinDefaultItem, &QAction::triggered, w_.Choice.Window,
                   [this] { ViewDefaultSkinItemClick(); });
}

void TPanelSkinMenu::NameItems() {
  QSet<QChar> used;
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

void TPanelSkinMenu::SetSkin(const QString& name, int index) {
  QString skin = name;
  if (index == -1)
    index = int(Names.indexOf(name));
  else
    skin = Names.value(index);

  if (index >= 0 && index < Names.size() && PlainFileName(skin)) {
    // A file that cannot be read leaves the skin in effect, and the stored choice with it.
    if (w_.SkinData->LoadFromCompressedFile(
            FileBesideProgram(QStringLiteral("Skins/") + skin + QStringLiteral(".qss")))) {
      try {
        w_.Choice.Settings.SetSkin(skin.toStdString());
      } catch (const std::exception& e) {
        w_.Choice.ReportSaveError(e.what());
      }
    }
  }
  skinChanged(index);
}

void TPanelSkinMenu::ViewDefaultSkinItemClick() {
  w_.SkinData->LoadCompressedStoredSkin();
  try {
    w_.Choice.Settings.SetSkin(std::string());
  } catch (const std::exception& e) {
    w_.Choice.ReportSaveError(e.what());
  }
  skinChanged(-1);
}

void TPanelSkinMenu::skinChanged(int index) {
  skinApplied_();
  CheckTag(w_.Choice.Items, index + 1);
  w_.SkinDefaultItem->setChecked(w_.SkinData->FileName().isEmpty());
}

void TPanelSkinMenu::ViewSkinItemClick(QAction* item) {
  if (!item) return;
  SetSkin(QString(), item->data().toInt() - 1);
}
