#pragma once
// The wizard as the tests of one choice in both windows run it: started on what the stage
// stores, the unicast server a.example (SNTP) typed on its server page, and finished.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/wizard/wizard_fixture.h"

namespace choicetest {

// The wizard on the stage's stored settings with a.example typed; the caller makes its own
// choices before finishWizard.
inline std::unique_ptr<TWizardForm> wizardWithServerTyped(const kvtest::Stage& stage) {
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);
  // Installed before, so the finish starts no service.
  EXPECT_TRUE(wiztest::registerService("KelvaneSync"));
  auto form = wiztest::startWizard(wiztest::makeInstallDir(stage, true));
  form->FormActivate();
  form->SourceTab->UnicastBtn->click();
  form->HostTab->EnterHostBtn->click();
  form->HostTab->HostNameEdit->setText(QStringLiteral("a.example"));
  form->HostTab->ProtocolCombo->setCurrentIndex(0);
  return form;
}

// The finish: the settings saved, and nothing failed.
inline void finishWizard(TWizardForm& form) {
  form.SaveConfiguration();
  EXPECT_TRUE(form.Failures.isEmpty()) << form.Failures.join('\n').toStdString();
  form.Terminated = true;
}

}  // namespace choicetest
