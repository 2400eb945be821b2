#pragma once
// The panel with its dialogs, made and wired as the program makes them: for tests that walk
// every window of the panel (texts, keyboard).
#include <gtest/gtest.h>

#include <QLatin1String>
#include <QString>

#include "components/language/ASimpleLanguage.h"
#include "panel/about/KVPanelAboutForm.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "panel/settingsform/KVPanelSettingsForm.h"
#include "tests/harness/harness.h"

namespace paneltest {

struct PanelProgram {
  explicit PanelProgram(const kvtest::Stage& stage)
      : settings(&panel),
        editHost(&panel),
        hosts(&panel, panel.StringTable, &editHost),
        about(&panel) {
    EXPECT_TRUE(panel.FormCreate({"KelvaneCfg"}));
    hosts.ProgramFolder = stage.dir();
    settings.Settings = &panel.Settings;
    settings.StringTable = panel.StringTable;
    settings.OnApplySettings = [this](QObject*) {
      ++saves;
      return true;
    };
  }
  ~PanelProgram() {
    panel.ExitRequested = true;
    panel.close();
  }
  void setLanguage(const char* id) {
    panel.Views->LanguageMenu().SetLanguage(QLatin1String(id), -1);
    const QString file = panel.Language->FileName();
    for (TASimpleLanguage* l :
         {settings.Language, hosts.Language, editHost.Language, about.Language})
      l->SetFileName(file);
  }

  TKelvanePanel panel;
  TKVPanelSettingsForm settings;
  TKVPanelEditHostForm editHost;
  TKVPanelHostForm hosts;
  TKVPanelAboutForm about;
  int saves = 0;  // settings saves the dialog asked for
};

}  // namespace paneltest
