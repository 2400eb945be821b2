#pragma once
// A mail server that plays a recorded conversation for the every-boundary walk: its greeting,
// then for each command the client is to send, the reply recorded for it, all of its bytes
// cut as a plan says (kvtest::PacedWriter: the client reads each piece alone). After the
// reply to the command named TlsAfter (STLS, STARTTLS) the conversation goes on over TLS,
// with a certificate of the test's own authority for 127.0.0.1, so that the pieces are the
// records a TLS server sends. The server records every command as it came, message data
// whole through its end mark; a command the recording does not hold next ends the
// conversation.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/components/mailtransport/mail_peers.h"
#include "tests/components/mailtransport/mail_tls.h"
#include "tests/harness/every_boundary.h"

namespace mailtest {

// What the client sends in place of a recorded command line: SMTP message data, read
// through its end mark and taken whatever it holds.
inline constexpr const char* kMessageData = "<message data>";

struct Exchange {
  std::string command;  // the line without its CR LF, or kMessageData
  std::string reply;
};

struct Conversation {
  std::string greeting;
  std::vector<Exchange> exchanges;
  std::string tlsAfter;  // the command after whose reply TLS begins; empty: plain throughout
  // Everything the server sends, in order: the stream the plans cut.
  std::string Stream() const {
    std::string all = greeting;
    for (const Exchange& e : exchanges) all += e.reply;
    return all;
  }
};

// The server's side of TLS: a certificate for 127.0.0.1 from a test authority this process
// trusts while the object lives.
class ServerTls {
 public:
  explicit ServerTls(const std::string& Dir) : ca_(Dir) {
    if (!ca_.Ok()) return;
    ca_.Trust();
    std::string key, cert;
    if (!ca_.Issue("127.0.0.1", &key, &cert)) return;
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ && (SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
                 SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)) {
      SSL_CTX_free(ctx_);
      ctx_ = nullptr;
    }
    // No session tickets: nothing but the conversation's own records after the handshake.
    if (ctx_) SSL_CTX_set_num_tickets(ctx_, 0);
  }
  ~ServerTls() {
    if (ctx_) SSL_CTX_free(ctx_);
  }
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;
  bool Ok() const { return ctx_ != nullptr; }
  SSL_CTX* Context() const { return ctx_; }

 private:
  TestCa ca_;
  SSL_CTX* ctx_ = nullptr;
};

class ConversationServer {
 public:
  ConversationServer(Conversation Talk, kvtest::ByteSplit Plan, ServerTls* Tls = nullptr)
      : talk_(std::move(Talk)), plan_(std::move(Plan)), tls_(Tls) {}
  ~ConversationServer() {
    stop_ = true;
    Wait();
    if (listener_ >= 0) close(listener_);
  }
  bool Start() {
    listener_ = ListenOnLoopback(port_);
    if (listener_ < 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  int Port() const { return port_; }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }
  // The commands as they came, message data whole.
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> g(lock_);
    return commands_;
  }
  // The conversation went over TLS from its turn on.
  bool TlsUsed() const { return tlsUsed_; }

 private:
  void Run() {
    // SSL_write to a client that has gone raises SIGPIPE on this thread: it is held here and
    // dropped with the thread, the write failing instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int fd = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fd < 0 && !stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (fd < 0) return;
    kvtest::PacedWriter writer(fd, plan_, [this, fd](const char* data, size_t size) {
      if (ssl_) return SSL_write(ssl_, data, static_cast<int>(size)) == static_cast<int>(size);
      return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    });
    Serve(fd, writer);
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
    close(fd);
  }

  void Serve(int fd, kvtest::PacedWriter& writer) {
    if (!writer.Send(talk_.greeting)) return;
    std::string buffer;
    for (const Exchange& e : talk_.exchanges) {
      const bool data = e.command == kMessageData;
      std::string command;
      if (!Next(fd, buffer, data ? "\r\n.\r\n" : "\r\n", &command)) return;
      {
        std::lock_guard<std::mutex> g(lock_);
        commands_.push_back(command);
      }
      if (!data && command != e.command) return;
      if (!writer.Send(e.reply)) return;
      if (!talk_.tlsAfter.empty() && command == talk_.tlsAfter && e.reply[0] != '-' &&
          e.reply[0] != '4' && e.reply[0] != '5') {
        if (!tls_ || !tls_->Ok()) return;
        ssl_ = SSL_new(tls_->Context());
        SSL_set_fd(ssl_, fd);
        if (SSL_accept(ssl_) != 1) return;
        tlsUsed_ = true;
        buffer.clear();
      }
    }
  }

  // The next command through Mark (without a line's CR LF; message data with its end
  // mark); false when the client went or stayed silent.
  bool Next(int fd, std::string& buffer, const std::string& mark, std::string* command) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (buffer.find(mark) == std::string::npos) {
      if (stop_ || std::chrono::steady_clock::now() > end) return false;
      if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
      }
      char chunk[16384];
      const int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                         : static_cast<int>(recv(fd, chunk, sizeof chunk, 0));
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    const size_t at = buffer.find(mark);
    const bool line = mark == "\r\n";
    *command = buffer.substr(0, line ? at : at + mark.size());
    buffer.erase(0, at + mark.size());
    return true;
  }

  Conversation talk_;
  kvtest::ByteSplit plan_;
  ServerTls* tls_;
  SSL* ssl_ = nullptr;
  int listener_ = -1, port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, tlsUsed_{false};
  std::mutex lock_;
  std::vector<std::string> commands_;
};

}  // namespace mailtest
