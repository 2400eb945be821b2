/*
 * Runs a TLS client session over an already connected socket through two memory BIOs: the session
 * reads network bytes from one and leaves bytes to send in the other, and this code moves them
 * with its own poll, recv and send. Connect must succeed first, since Decrypt and Send refuse to
 * work while active_ is false; any failure clears active_ and keeps its text in error_.
 */
#include "components/mailtransport/detail/MailTls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace {

// A network read hands the session at most this much at a time.
constexpr size_t kPiece = 16 * 1024;

std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "connection closed during the TLS handshake";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool IsDottedAddress(const std::string& name) {
  in_addr a{};
  in6_addr a6{};
  return inet_pton(AF_INET, name.c_str(), &a) == 1 || inet_pton(AF_INET6, name.c_str(), &a6) == 1;
}

}  // namespace

struct MailTls::State {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // network bytes for the session (owned by ssl)
  BIO* out = nullptr;  // bytes the session wants sent (owned by ssl)
  // The BIOs belong to ssl once SSL_set_bio has run, so only ssl and ctx are freed here.
  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

MailTls::MailTls() = default;
MailTls::~MailTls() = default;

void MailTls::Reset() {
  state_.reset();
  active_ = false;
  error_.clear();
}

void MailTls::Fail(const std::string& What) {
  active_ = false;
  error_ = What;
}

bool MailTls::Flush(int fd, int TimeoutMs, const mail::ReplyClock* Clock) {
  char piece[kPiece];
  // Drains everything the session has queued for the network, sending each piece fully before
  // reading the next.
  for (int n; (n = BIO_read(state_->out, piece, sizeof piece)) > 0;) {
    for (int done = 0; done < n;) {
      // A peer that takes a byte now and then is given the clock's time, no more.
      if (Clock && Clock->Expired()) return false;
      pollfd p{fd, POLLOUT, 0};
      // With a clock the wait is cut to the time it has left plus one millisecond, so it is at
      // least 1 ms when LeftMs is 0.
      const int ready = poll(&p, 1, Clock ? std::min(TimeoutMs, Clock->LeftMs() + 1) : TimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      const ssize_t sent =
          send(fd, piece + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return false;
      done += static_cast<int>(sent);
    }
  }
  return true;
}

bool MailTls::Connect(int fd, const std::string& Peer, int TimeoutMs,
                      const std::function<bool()>& Stop) {
  state_ = std::make_unique<State>();
  active_ = false;
  error_.clear();
  ERR_clear_error();
  State& s = *state_;
  s.ctx = SSL_CTX_new(TLS_client_method());
  if (!s.ctx) return Fail("TLS is not available: " + OpenSslError()), false;
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_2_VERSION);
  // The system's trust store; SSL_CERT_FILE and SSL_CERT_DIR name others.
  SSL_CTX_set_default_verify_paths(s.ctx);
  // With SSL_VERIFY_PEER a certificate that fails the chain or name check aborts the handshake;
  // the verify result read below names the reason.
  SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
  s.ssl = SSL_new(s.ctx);
  s.in = BIO_new(BIO_s_mem());
  s.out = BIO_new(BIO_s_mem());
  if (!s.ssl || !s.in || !s.out) {
    if (s.in) BIO_free(s.in);
    if (s.out) BIO_free(s.out);
    s.in = s.out = nullptr;
    return Fail("TLS is not available: " + OpenSslError()), false;
  }
  // Without this an empty input BIO would read as end of file; with -1 the session reports
  // SSL_ERROR_WANT_READ and the loop below fetches more.
  BIO_set_mem_eof_return(s.in, -1);  // an empty buffer means "more to come"
  SSL_set_bio(s.ssl, s.in, s.out);
  SSL_set_connect_state(s.ssl);
  X509_VERIFY_PARAM* param = SSL_get0_param(s.ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (Peer.empty()) return Fail("no server name to check the certificate against"), false;
  // An IP literal is matched against the certificate's IP addresses and sends no SNI; a name is
  // sent as SNI and matched against the certificate's host names.
  if (IsDottedAddress(Peer)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, Peer.c_str());
  } else {
    SSL_set_tlsext_host_name(s.ssl, Peer.c_str());
    SSL_set1_host(s.ssl, Peer.c_str());
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    const int rc = SSL_do_handshake(s.ssl);
    // Output is flushed after every round, also when rc is 1, because the last handshake message
    // may still sit in the output BIO.
    if (!Flush(fd, TimeoutMs)) return Fail("TLS handshake: the connection failed"), false;
    if (rc == 1) break;
    const int why = SSL_get_error(s.ssl, rc);
    // Anything but a wait for peer data ends the handshake; a failed certificate check is reported
    // before the generic OpenSSL error.
    if (why != SSL_ERROR_WANT_READ) {
      const long verify = SSL_get_verify_result(s.ssl);
      if (verify != X509_V_OK)
        return Fail("certificate of '" + Peer +
                    "' refused: " + X509_verify_cert_error_string(verify)),
               false;
      return Fail("TLS handshake with '" + Peer + "' failed: " + OpenSslError()), false;
    }
    // The handshake waits for the peer.
    char piece[kPiece];
    ssize_t got = -1;
    for (;;) {
      if (Stop && Stop()) return Fail("TLS handshake given up"), false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Fail("TLS handshake with '" + Peer + "' timed out"), false;
      pollfd p{fd, POLLIN, 0};
      // Polls in slices of at most 100 ms, so Stop is asked about ten times a second while the
      // overall deadline still holds.
      const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(100, left)));
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      got = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;
    }
    // A poll failure other than EINTR leaves got at -1, and recv returning 0 means the peer
    // closed; both are reported as a closed connection.
    if (got <= 0) return Fail("TLS handshake with '" + Peer + "': connection closed"), false;
    BIO_write(s.in, piece, static_cast<int>(got));
  }
  active_ = true;
  return true;
}

bool MailTls::Decrypt(const char* Data, size_t Size, std::string& Plain) {
  if (!active_) return false;
  State& s = *state_;
  while (Size > 0) {
    // The ciphertext goes into the input BIO in chunks of at most 16 KiB; a memory BIO takes every
    // byte unless allocation fails, hence the out-of-memory text.
    const int chunk = static_cast<int>(std::min(Size, kPiece));
    if (BIO_write(s.in, Data, chunk) != chunk) return Fail("TLS: out of memory"), false;
    Data += chunk;
    Size -= static_cast<size_t>(chunk);
  }
  // Everything the session can decrypt now is taken, so that nothing waits inside it
  // unseen by the caller's poll.
  char piece[kPiece];
  for (;;) {
    const int n = SSL_read(s.ssl, piece, sizeof piece);
    if (n > 0) {
      Plain.append(piece, static_cast<size_t>(n));
      continue;
    }
    const int why = SSL_get_error(s.ssl, n);
    if (why == SSL_ERROR_WANT_READ) return true;
    // The peer closed the session in good order (its connection ends next): nothing more
    // comes, and that is no failure.
    if (why == SSL_ERROR_ZERO_RETURN) return true;
    return Fail("TLS: " + OpenSslError()), false;
  }
}

bool MailTls::Send(int fd, const char* Data, size_t Size, int TimeoutMs,
                   const mail::ReplyClock* Clock) {
  if (!active_) return false;
  while (Size > 0) {
    const int chunk = static_cast<int>(std::min(Size, kPiece));
    // Each SSL_write encrypts one chunk of up to 16 KiB, and its records are flushed before the
    // next chunk, so queued output never grows beyond one chunk's records.
    const int n = SSL_write(state_->ssl, Data, chunk);
    if (n <= 0) return Fail("TLS: " + OpenSslError()), false;
    Data += n;
    Size -= static_cast<size_t>(n);
    if (!Flush(fd, TimeoutMs, Clock)) return Fail("TLS: the connection failed"), false;
  }
  return true;
}
