#include "tests/harness/dante_proxy.h"

#include <fstream>
#include <iterator>
#include <thread>

namespace kvtest {

namespace {

// The end of a log file, for a message that says why danted is not there.
std::string tailOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr size_t kKeep = 2000;
  // The leading "..." marks that the earlier part of the log was cut.
  if (text.size() > kKeep) text = "..." + text.substr(text.size() - kKeep);
  // A missing or unreadable file reads as empty too.
  return text.empty() ? "(empty)\n" : text;
}

}  // namespace

bool DanteProxy::start(const Setup& setup, std::chrono::milliseconds timeout) {
  // Each start clears the previous reason, so error() only ever describes the latest attempt.
  error_.clear();
  if (findProgram("danted").empty()) {
    error_ = "danted is not installed (dante-server)";
    return false;
  }
  const std::string conf = setup.folder + "/danted.conf";
  const std::string log = setup.folder + "/danted.log", out = setup.folder + "/danted.out";
  std::ofstream(conf) << "logoutput: " << log << "\n"
                      << "internal: 127.0.0.1 port = " << setup.port << "\n"
                      << "external: " << setup.external << "\n"
                      << "socksmethod: none\n"
                         "clientmethod: none\n"
                         "user.privileged: root\n"
                         "user.unprivileged: nobody\n"
                         "client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n"
                         "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 "
                         "command: connect udpassociate udpreply }\n";
  if (!process_.start({"danted", "-f", conf, "-p", setup.folder + "/danted.pid"}, out)) {
    error_ = "danted could not be started";
    return false;
  }
  const std::string where = "127.0.0.1:" + std::to_string(setup.port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each try waits up to 100 ms. The process ending is checked before the deadline, so a crash is
  // reported without waiting out the whole timeout.
  while (!waitForTcpPort(setup.port, std::chrono::milliseconds(100))) {
    const bool ended = !process_.running();
    if (!ended && std::chrono::steady_clock::now() < deadline) continue;
    // The process has already ended, so wait with a zero timeout only collects its status.
    error_ = ended ? "danted ended (status " +
                         std::to_string(process_.wait(std::chrono::milliseconds(0))) +
                         ") before it listened on " + where
                   : "danted did not listen on " + where + " within " +
                         std::to_string(timeout.count()) + " ms";
    error_ += "\n" + out + ":\n" + tailOf(out) + log + ":\n" + tailOf(log);
    return false;
  }
  return true;
}

}  // namespace kvtest
