// The version information of our built programs: each carries its own texts, any process
// reads them from the file wherever it lies, the version label reads the same texts, and the
// running service names the version of its own file in its log.
#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "components/system/AFileInfo.h"
#include "kelvane_version.h"
#include "platform/registry/registry.h"
#include "settings/AKelvaneSettings.h"
#include "tests/harness/harness.h"
#ifdef KELVANE_GUI
#include "components/controls/AVersionInfoLabel.h"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Program(const std::string& name) {
  return kvtest::binaryDir() + "/bin/" + name;
}

struct ProgramTexts {
  const char* program;
  const char* description;
};
const ProgramTexts kPrograms[] = {
    {"KelvaneSync", "Kelvane Time Service"},        {"KelvaneCfg", "Kelvane Configuration Panel"},
    {"KelvaneWiz", "Kelvane Setup Wizard"},         {"kelvane-reg", "Kelvane Registry Tool"},
    {"kelvane-sc", "Kelvane Service Control Tool"},
};

// The texts the build gives a program.
void ExpectTexts(const TAFileInfo& info, const std::string& program,
                 const std::string& description) {
  ASSERT_TRUE(info.VersionValid()) << info.FileName();
  EXPECT_EQ(info.CompanyName(), "Kelvane");
  EXPECT_EQ(info.FileDescription(), description);
  EXPECT_EQ(info.FileVersion(), KELVANE_VERSION);
  EXPECT_EQ(info.InternalName(), program);
  EXPECT_EQ(info.OrigFileName(), program);
  EXPECT_EQ(info.LegalCopyright(), "Copyright (C) Kelvane");
  EXPECT_EQ(info.ProductName(), "Kelvane");
  EXPECT_EQ(info.ProductVersion(), KELVANE_VERSION);
  EXPECT_EQ(info.LanguageCode(), "0409");
}

}  // namespace

TEST(FileInfoPrograms, EachProgramCarriesItsOwnTexts) {
  kvtest::Stage stage;
  int seen = 0;
  for (const ProgramTexts& p : kPrograms) {
    const std::string path = Program(p.program);
    if (!fs::exists(path)) continue;  // the panel and the wizard need the GUI build
    ++seen;
    SCOPED_TRACE(p.program);
    TAFileInfo info;
    info.SetFileName(path);
    ExpectTexts(info, p.program, p.description);
#ifdef KELVANE_GUI
    // The version label of the About box reads the very same texts.
    TAVersionInfo label;
    ASSERT_TRUE(ReadVersionInfo(QString::fromStdString(path), label));
    EXPECT_EQ(label.Strings.value("FileVersion").toStdString(), info.FileVersion());
    EXPECT_EQ(label.Strings.value("FileDescription").toStdString(), info.FileDescription());
    EXPECT_EQ(label.Strings.value("LegalCopyright").toStdString(), info.LegalCopyright());
    EXPECT_EQ(label.Strings.value("ProductName").toStdString(), info.ProductName());
    EXPECT_EQ(label.LanguageId, 0x0409);
#endif
  }
  EXPECT_GE(seen, 3);
}

TEST(FileInfoPrograms, ACopyOfThePanelElsewhereReadsTheSame) {
  if (!fs::exists(Program("KelvaneCfg"))) GTEST_SKIP() << "the panel is not built";
  kvtest::Stage stage;
  fs::create_directories(stage.dir() + "/elsewhere");
  const std::string copy = stage.dir() + "/elsewhere/panel-copy";
  fs::copy_file(Program("KelvaneCfg"), copy);
  TAFileInfo info;
  info.SetFileName(copy);
  ExpectTexts(info, "KelvaneCfg", "Kelvane Configuration Panel");
}

// A copy of the service whose note names another version: the running service logs that
// version, so it takes it from its file and not from anything compiled in. The same text goes
// into the X-Mailer header of its mails.
TEST(FileInfoPrograms, RunningServiceNamesTheVersionOfItsFile) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  kvtest::Stage stage;
  setenv("KELVANE_SCM_BACKEND", "builtin", 1);

  std::ifstream in(Program("KelvaneSync"), std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string field = std::string("FileVersion\0", 12) + KELVANE_VERSION + '\0';
  const size_t at = image.find(field);
  ASSERT_NE(at, std::string::npos);
  std::string other = KELVANE_VERSION;
  for (char& c : other)
    if (c >= '0' && c <= '9') c = char('0' + (c - '0' + 1) % 10);
  image.replace(at + 12, other.size(), other);
  const std::string copy = stage.dir() + "/KelvaneSync";
  std::ofstream(copy, std::ios::binary) << image;
  fs::permissions(copy, fs::perms::owner_all);

  TAFileInfo info;
  info.SetFileName(copy);
  ASSERT_EQ(info.FileVersion(), other);

  const std::string logDir = stage.dir() + "/Log";
  {
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.openKey(SettingsKey, true));
    reg.writeString("LogPath", logDir);
    reg.writeString("InstallPath", stage.dir());
  }
  kvtest::PeerProcess service;
  ASSERT_TRUE(service.start({copy, "-foreground"}, stage.dir() + "/foreground.out"));
  const std::string started = "Kelvane Client (v" + other + ") started";
  std::string log;
  for (auto end = std::chrono::steady_clock::now() + 10s;
       log.find(started) == std::string::npos && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    log = kvtest::readLogFiles(logDir, "");
  }
  EXPECT_NE(log.find(started), std::string::npos) << log;
  service.stop();
}
