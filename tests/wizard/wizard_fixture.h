#pragma once
// What the wizard's tests share: an installation folder inside a stage (the program's folder
// as the wizard sees it), files written into it, and a wizard window started on it.
#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/harness/harness.h"
#include "wizard/WizardForm.h"

namespace wiztest {

inline void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A folder for the programs inside the stage; with the shipped host file when asked.
inline std::string makeInstallDir(const kvtest::Stage& stage, bool shippedHosts = false,
                                  bool trayProgram = true) {
  const std::string dir = stage.dir() + "/Kelvane Programs";
  std::filesystem::create_directories(dir);
  // The tray clock's program beside ours, as an installation has it.
  if (trayProgram) {
    writeFile(dir + "/KelvaneTray", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(dir + "/KelvaneTray", std::filesystem::perms::owner_all);
  }
  if (shippedHosts) {
    std::filesystem::create_directories(dir + "/config");
    std::filesystem::copy_file(kvtest::sourceDir() + "/data/config/hosts.dat",
                               dir + "/config/hosts.dat",
                               std::filesystem::copy_options::overwrite_existing);
  }
  return dir;
}

// A wizard started as the program in installDir would be, with the given arguments after
// the program's name.
inline std::unique_ptr<TWizardForm> startWizard(const std::string& installDir,
                                                const QStringList& args = {}) {
  auto form = std::make_unique<TWizardForm>();
  form->TimeServices.reset();  // a stage has no time services of the machine's
  form->FormCreate(QStringList{QStringLiteral("KelvaneWiz")} + args, installDir + "/KelvaneWiz");
  return form;
}

inline void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace wiztest

#include "platform/registry/registry.h"
#include "platform/scm/scm.h"
#include "settings/AKelvaneSettings.h"

namespace wiztest {

// Settings stored before the wizard starts, as an earlier configuration left them.
inline void storeSettings(const std::function<void(TAKelvaneSettings&)>& change) {
  TAKelvaneSettings s;
  s.Load();
  change(s);
  // The tests' own settings: a stage that cannot take them is no stage to test on.
  if (!s.Save()) {
    std::fprintf(stderr, "the stage's settings could not be saved\n");
    std::abort();
  }
}

inline TAKelvaneSettings storedSettings() {
  TAKelvaneSettings s;
  s.Load();
  return s;
}

// A service registered earlier (and not running).
inline bool registerService(const std::string& name, const std::string& program = "/bin/true") {
  auto manager = platform::scm::Manager::open(platform::scm::ManagerAccess::All);
  if (!manager) return false;
  platform::scm::ServiceConfig config;
  config.displayName = name;
  config.imagePath = program;
  return manager->createService(name, config) != nullptr;
}

inline bool serviceRegistered(const std::string& name) {
  auto manager = platform::scm::Manager::open();
  return manager && manager->openService(name) != nullptr;
}

// A value of the machine hive; nullopt when the key or value is missing.
inline std::optional<std::string> machineString(const std::string& key, const std::string& name) {
  platform::Registry reg(platform::Hive::LocalMachine);
  if (!reg.openKeyReadOnly(key) || !reg.valueExists(name)) return std::nullopt;
  return reg.readString(name);
}

inline std::optional<int> machineInteger(const std::string& key, const std::string& name) {
  platform::Registry reg(platform::Hive::LocalMachine);
  if (!reg.openKeyReadOnly(key) || !reg.valueExists(name)) return std::nullopt;
  return reg.readInteger(name);
}

// A dial-up connection in the stage's phone book; connections exist only where pppd does.
inline void addDialupProfile(kvtest::Stage& stage, const std::string& name) {
  stage.addStageProgram("usr/sbin", "pppd", "#!/bin/sh\nexit 1\n");
  writeFile(stage.root() + "/etc/ppp/peers/" + name, "# " + name + "\n");
}

}  // namespace wiztest
