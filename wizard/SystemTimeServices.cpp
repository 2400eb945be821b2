/*
 * Picks how the machine's time services are reached: a systemd handler that runs systemctl through
 * runProgram, but only when no stage root is set and systemd is running.
 */
#include "wizard/SystemTimeServices.h"

#include <unistd.h>

#include <QProcess>
#include <QStringList>

#include "platform/core/paths.h"
#include "wizard/SystemdTimeServices.h"

namespace {

constexpr int kSystemctlTimeoutMs = 60000;

int runProgram(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  QStringList args;
  for (size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  process.start(QString::fromStdString(argv[0]), args);
  // A program that cannot start, or that runs past a minute, is killed and reported as -1, and so
  // is one that crashes.
  if (!process.waitForStarted() || !process.waitForFinished(kSystemctlTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  if (output) *output = process.readAll().toStdString();
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

std::unique_ptr<SystemTimeServices> CreateSystemTimeServices() {
  if (!platform::stageRoot().empty()) return nullptr;
  if (::access("/run/systemd/system", F_OK) != 0) return nullptr;
  return std::make_unique<SystemdTimeServices>(runProgram);
}
