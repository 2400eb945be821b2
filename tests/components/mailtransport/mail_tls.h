#pragma once
// TLS for the mail tests:
// - TestCa: a certificate authority of the test's own (made with the openssl program) that
//   signs server certificates for chosen names; Trust() has this process trust it through
//   SSL_CERT_FILE (and nothing else), until the object goes.
// - CapturingRelay: a TCP relay (on 127.0.0.1 or an address of the test's network) that
//   passes a connection on to a server on 127.0.0.1 and keeps every byte the client sent, as
//   a capture of the wire would show it; it may change what the server says on the way, as
//   an attacker in the middle would.
// - ClearPasswordCases, FarServerTls: the ways a password could cross a network in the clear,
//   for every sender that logs in to a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/harness.h"

namespace mailtest {

class TestCa {
 public:
  explicit TestCa(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string openssl = kvtest::findProgram("openssl");
    ok_ = !openssl.empty() && kvtest::runCommand({openssl,
                                                  "req",
                                                  "-x509",
                                                  "-newkey",
                                                  "ec",
                                                  "-pkeyopt",
                                                  "ec_paramgen_curve:prime256v1",
                                                  "-nodes",
                                                  "-keyout",
                                                  dir_ + "/ca.key",
                                                  "-out",
                                                  Certificate(),
                                                  "-days",
                                                  "2",
                                                  "-subj",
                                                  "/CN=Kelvane Test CA",
                                                  "-addext",
                                                  "basicConstraints=critical,CA:TRUE",
                                                  "-addext",
                                                  "keyUsage=critical,keyCertSign,cRLSign"}) == 0;
  }
  ~TestCa() {
    if (!trusted_) return;
    Restore("SSL_CERT_FILE", oldFile_, hadFile_);
    Restore("SSL_CERT_DIR", oldDir_, hadDir_);
  }
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool Ok() const { return ok_; }
  std::string Certificate() const { return dir_ + "/ca.pem"; }

  // A key and a certificate for the server Name (its only subject name, also as an address
  // when it is a dotted one), signed by this authority: *Key and *Cert are their files.
  bool Issue(const std::string& Name, std::string* Key, std::string* Cert) {
    const std::string openssl = kvtest::findProgram("openssl");
    const std::string base = dir_ + "/" + Name;
    *Key = base + ".key";
    *Cert = base + ".pem";
    // A dotted address is named as an address too, which is what a client checks for it.
    in_addr address{};
    const bool dotted = inet_pton(AF_INET, Name.c_str(), &address) == 1;
    std::ofstream(base + ".ext") << "subjectAltName=DNS:" << Name << (dotted ? ",IP:" + Name : "")
                                 << "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
    return ok_ &&
           kvtest::runCommand({openssl, "req", "-newkey", "ec", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", *Key, "-out",
                               base + ".csr", "-subj", "/CN=" + Name}) == 0 &&
           kvtest::runCommand({openssl, "x509", "-req", "-in", base + ".csr", "-CA", Certificate(),
                               "-CAkey", dir_ + "/ca.key", "-CAcreateserial", "-out", *Cert,
                               "-days", "2", "-extfile", base + ".ext"}) == 0;
  }

  // From now on this process trusts exactly this authority.
  void Trust() {
    if (!trusted_) {
      hadFile_ = Save("SSL_CERT_FILE", &oldFile_);
      hadDir_ = Save("SSL_CERT_DIR", &oldDir_);
      trusted_ = true;
    }
    setenv("SSL_CERT_FILE", Certificate().c_str(), 1);
    setenv("SSL_CERT_DIR", (dir_ + "/no-such-folder").c_str(), 1);
  }

 private:
  static bool Save(const char* name, std::string* value) {
    const char* v = getenv(name);
    if (v) *value = v;
    return v != nullptr;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }

  std::string dir_;
  bool ok_ = false;
  bool trusted_ = false, hadFile_ = false, hadDir_ = false;
  std::string oldFile_, oldDir_;
};

class CapturingRelay {
 public:
  ~CapturingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  // What the server sends, changed before the client sees it (each piece as it comes). The
  // filter may put kPause in what it returns: the relay holds back what follows for PauseMs.
  std::function<std::string(const std::string&)> FromServerFilter;
  static constexpr char kPause = '\x01';
  int PauseMs = 100;

  // Listens on Listen and passes the first connection on to 127.0.0.1:ServerPort.
  bool Start(int ServerPort, const std::string& Listen = "127.0.0.1") {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, Listen.c_str(), &a.sin_addr);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 4) != 0)
      return false;
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    server_ = ServerPort;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  int Port() const { return port_; }
  // What the client sent, and what the server sent, so far.
  std::string FromClient() {
    std::lock_guard<std::mutex> g(lock_);
    return fromClient_;
  }
  std::string FromServer() {
    std::lock_guard<std::mutex> g(lock_);
    return fromServer_;
  }

 private:
  void Run() {
    int client = -1;
    while (client < 0 && !stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_));
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      while (!stop_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        char piece[4096];
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = recv(p[i].fd, piece, sizeof piece, 0);
          if (n <= 0) {
            ended = true;
            break;
          }
          std::string data(piece, static_cast<size_t>(n));
          {
            std::lock_guard<std::mutex> g(lock_);
            (i == 0 ? fromClient_ : fromServer_) += data;
          }
          if (i == 1 && FromServerFilter)
            Forward(client, FromServerFilter(data));
          else
            ::send(i == 0 ? server : client, data.data(), data.size(), MSG_NOSIGNAL);
        }
        if (ended) break;
      }
    }
    close(server);
    close(client);
  }

  void Forward(int fd, const std::string& data) {
    size_t start = 0;
    for (size_t pause; (pause = data.find(kPause, start)) != std::string::npos; start = pause + 1) {
      ::send(fd, data.data() + start, pause - start, MSG_NOSIGNAL);
      for (int waited = 0; waited < PauseMs && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::send(fd, data.data() + start, data.size() - start, MSG_NOSIGNAL);
  }

  int listener_ = -1, port_ = 0, server_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string fromClient_, fromServer_;
};

// An address of a test's own network that is not this machine's loopback: a server there is
// reached over a network someone may listen on.
inline constexpr const char* kFarAddress = "192.0.2.25";

// A server behind a CapturingRelay where a password must not be sent (on kFarAddress without
// encryption, or with its STARTTLS offer taken out on the way), and one on this machine where
// it may go in the clear and the message is delivered.
struct ClearPasswordCase {
  const char* name;
  bool tls;             // the server offers STARTTLS...
  bool stripped;        // ...and the relay takes it out of the EHLO reply
  std::string address;  // where the client meets the relay
  bool delivered;
};
inline std::vector<ClearPasswordCase> ClearPasswordCases() {
  return {
      {"a server that offers no encryption", false, false, kFarAddress, false},
      {"STARTTLS taken out of the server's offer", true, true, kFarAddress, false},
      {"a server on this machine", false, false, "127.0.0.1", true},
  };
}

// Starts the relay for a case: on its address, to the server at ServerPort, taking STARTTLS
// out of the server's offer where the case says.
inline bool StartRelay(CapturingRelay& Relay, const ClearPasswordCase& Case, int ServerPort) {
  if (Case.stripped)
    Relay.FromServerFilter = [](std::string d) {
      for (size_t at; (at = d.find("250-STARTTLS\r\n")) != std::string::npos;) d.erase(at, 14);
      return d;
    };
  return Relay.Start(ServerPort, Case.address);
}

// A test CA this process trusts while the object lives, and the key and certificate it issued
// for a server on kFarAddress. Where openssl cannot make certificates, ca.Ok() is false.
struct FarServerTls {
  explicit FarServerTls(const std::string& Dir) : ca(Dir) {
    if (!ca.Ok()) return;
    ca.Trust();
    issued = ca.Issue(kFarAddress, &key, &cert);
  }
  TestCa ca;
  bool issued = false;
  std::string key, cert;
};

}  // namespace mailtest
