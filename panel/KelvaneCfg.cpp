// KelvaneCfg, the configuration panel: the main window with its tray icon.
#include <QApplication>
#include <exception>

#include "components/language/ASimpleLanguage.h"
#include "components/system/ASystemInfo.h"
#include "panel/about/KVPanelAboutForm.h"
#include "panel/mainwindow/KelvanePanel.h"
#include "panel/mainwindow/SoundPlayer.h"
#include "panel/popup/KVPanelPopupForm.h"
#include "panel/serverlist/KVPanelEditHostForm.h"
#include "panel/serverlist/KVPanelHostForm.h"
#include "panel/settingsform/KVPanelSettingsForm.h"
#include "settings/gui/KelvaneApplication.h"

int main(int argc, char** argv) {
  TKelvaneApplication app(argc, argv, QStringLiteral("Kelvane"));
  QApplication::setApplicationName(QStringLiteral("KelvaneCfg"));
  // No application display name: Qt would add it to every window title, and the titles are
  // the panel's own texts.
  // Hiding the window in the tray must not end the program; Exit ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    TKelvanePanel panel;
    if (!panel.FormCreate(QApplication::arguments())) {
      if (panel.StartError.empty()) return 0;
      TKelvaneApplication::ShowException(QString::fromStdString(panel.StartError));
      return 1;
    }
    // The notification window, made once and reused for every message.
    TKVPanelPopupForm popup;
    // The server list and its Edit Host dialog, made once and shown again and again; F1 and
    // its Help button open the help of the page it shows.
    TKVPanelEditHostForm editHost(&panel);
    TKVPanelHostForm hostForm(&panel, panel.StringTable, &editHost);
    panel.HostForm = &hostForm;
    QObject::connect(&hostForm, &TKVPanelHostForm::HelpRequested, &panel, [&panel] {
      panel.Views->Help().AppEventsShortCut(Qt::Key_F1, Qt::NoModifier);
    });
    // The settings dialog, made once: it edits the panel's settings in place and has the
    // panel save them, set the start-up entries and refresh the tray clock.
    TKVPanelSettingsForm settingsForm(&panel);
    settingsForm.Settings = &panel.Settings;
    settingsForm.StringTable = panel.StringTable;
    settingsForm.OnApplySettings = [&panel](QObject*) {
      return panel.ServiceControl->ApplySettings();
    };
    settingsForm.OnUpdateTrayClock = [&panel](QObject*) {
      panel.ServiceControl->UpdateTrayClock();
    };
    settingsForm.OnHelp = [&panel](QObject*) {
      panel.Views->Help().AppEventsShortCut(Qt::Key_F1, Qt::NoModifier);
    };
    settingsForm.OnLocalAddresses = [&panel] {
      return QStringList(panel.SystemInfo->Winsock().Addresses);
    };
    settingsForm.OnPlaySound = [&panel](const QString& file) -> const char* {
      return panel.SoundPlayer ? panel.SoundPlayer->Play(file) : nullptr;
    };
    settingsForm.OnSelectHosts = [&hostForm](const QString& language,
                                             QList<TKVChosenHost>& chosen) {
      hostForm.Language->SetFileName(language);
      if (hostForm.exec() != QDialog::Accepted) return false;
      for (const THostEntry& e : hostForm.SelectedHosts())
        chosen.append({e.Icon, e.Host, e.ProtocolText, e.ProtocolIndex});
      return true;
    };
    panel.SettingsForm = &settingsForm;
    QObject::connect(&panel, &TKelvanePanel::SettingsDialogRequested, &settingsForm,
                     [&panel, &settingsForm](int page) {
                       if (settingsForm.isVisible()) return;
                       settingsForm.Settings = &panel.Settings;
                       settingsForm.OpenTrayConfig = panel.OpenTrayConfig || page == 1;
                       settingsForm.Language->SetFileName(panel.Language->FileName());
                       settingsForm.exec();
                     });
    // The About box (Help "About..."), in the main window's language at each showing.
    TKVPanelAboutForm about(&panel);
    QObject::connect(&panel, &TKelvanePanel::AboutBoxRequested, &about, [&panel, &about] {
      about.Language->SetFileName(panel.Language->FileName());
      about.exec();
    });
    return QApplication::exec();
  } catch (const std::exception& e) {
    TKelvaneApplication::ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    TKelvaneApplication::ShowException(QString());
  }
  return 0;
}
