// KelvaneWiz, the setup wizard: a first configuration page by page ("-instal": for a first
// installation), or, without a window, removing ("-uninst"), starting ("-start") or stopping
// ("-stop") the services. The exit status is 0 when everything went through, 1 otherwise, and
// 2 when install mode was closed before its finish. One wizard window at a time: a second
// start brings the first one to the front and ends (with 2 in install mode, as it configured
// nothing).
#include <QApplication>
#include <cstring>
#include <exception>

#include "components/controls/ASingleInstance.h"
#include "platform/core/paths.h"
#include "settings/gui/KelvaneApplication.h"
#include "wizard/WizardForm.h"

namespace {

// The modes without a window run where no display may be, from an installer's script; they
// must not depend on one.
bool windowlessMode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char lower[8] = {};
    for (int k = 0; k < 7 && argv[i][k]; ++k)
      lower[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(argv[i][k])));
    if (std::strncmp(lower, "-uninst", 7) == 0 || std::strncmp(lower, "-start", 6) == 0 ||
        std::strncmp(lower, "-stop", 5) == 0)
      return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (windowlessMode(argc, argv)) qputenv("QT_QPA_PLATFORM", "offscreen");
  TKelvaneApplication app(argc, argv, QStringLiteral("Kelvane Setup Wizard"));
  QApplication::setApplicationName(QStringLiteral("KelvaneWiz"));
  // No application display name: Qt would add it to every window title, and the titles are
  // the wizard's own texts.
  try {
    TWizardForm form;
    form.FormCreate(QApplication::arguments(), platform::programPath());
    if (form.UninstallMode || form.StartMode || form.StopMode) {
      form.FormActivate();
      return form.ExitCode();
    }
    TASingleInstance instance(&form);
    instance.Loaded();
    if (instance.Failed()) {
      TKelvaneApplication::ShowException(QStringLiteral("The wizard cannot start: %1")
                                             .arg(QString::fromStdString(instance.ErrorText())));
      return 1;
    }
    // A second install run has configured nothing: an installer waiting on it must not take
    // its end for a first configuration.
    if (instance.Terminated()) return form.InstallMode ? TWizardForm::CancelledExitCode : 0;
    form.show();
    QApplication::exec();
    return form.ExitCode();
  } catch (const std::exception& e) {
    TKelvaneApplication::ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    TKelvaneApplication::ShowException(QString());
  }
  return 1;
}
