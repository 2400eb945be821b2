// The query's life on the client socket: the question goes out, the answer with its
// identifier comes back.
#include "components/lookup/ADnsQuery.h"

#include <cerrno>
#include <cstring>

#include "platform/core/texttrim.h"

TADnsQuery::TADnsQuery(QObject* Owner) : QObject(Owner) {
  socket_.SetPort(53);
  socket_.SetType(stDatagram);
  socket_.SetMode(rmThreadBlocking);
  socket_.OnConnect = [this](TAClientSocket* s) { SocketConnect(s); };
  socket_.OnDisconnect = [this](TAClientSocket* s) { SocketDisconnect(s); };
  socket_.OnRead = [this](TAClientSocket* s) { SocketRead(s); };
  socket_.OnError = [this](TASocket* s, TASocketError e, int c, const std::string& t) {
    SocketError(s, e, c, t);
  };
}

// The socket is the last member, so it goes first: its destructor joins the worker before
// the question and the response that the worker touches go.
TADnsQuery::~TADnsQuery() = default;

void TADnsQuery::SetActive(bool Value) {
  if (Value == active_.load()) return;
  if (!Value) {
    Deactivate();
    return;
  }
  socket_.SetTimeout(Timeout);
  socket_.SetPort(Port);
  errorCode_ = seNoError;
  socket_.SetAddress(Address);
  socket_.SetHost(Host);
  opened_ = false;
  active_ = true;
  // A server name that is not found ends the query before SetActive returns; the socket's
  // worker would report it later on its own thread.
  if (!socket_.Resolve()) return;
  socket_.Open();
  if (active_.load() && socket_.Handle() == 0 && socket_.LastError() == 0) {
    // A port that names no service fails without a system code; say so rather than stay
    // active with nothing open.
    SocketError(&socket_, seInvalidService, EINVAL, SocketErrorText(EINVAL));
    return;
  }
  // Blocking: the question went out as the socket connected; the answer, the socket's end or
  // the deadline is waited for here, in the caller's thread.
  while (socket_.Mode() == rmBlocking && active_.load() && socket_.Wait()) {
  }
}

// Once for each query, whoever ends it first: the close of the socket comes back here and
// finds it ended. A query that opened tells its close, however the socket ended.
void TADnsQuery::Deactivate() {
  if (!active_.exchange(false)) return;
  socket_.Close();
  if (opened_ && OnClose) OnClose(this);
}

// Every mode connects, and so every mode asks here; the wait for the answer is bounded by the
// socket's deadline, which each mode keeps.
void TADnsQuery::SocketConnect(TAClientSocket*) {
  opened_ = true;
  if (OnOpen) OnOpen(this);
  if (!active_.load()) return;  // ended by the handler
  question_.Clear();
  question_.Name = platform::TrimBlanks(Query);
  question_.Type = Type;
  question_.Class = Class;
  question_.Inverse = Inverse;
  question_.RecDesired = Recursive;
  std::vector<uint8_t> buffer(question_.EncodedLength());
  const int n = question_.Encode(buffer.data(), buffer.size());
  const int sent = socket_.SendBuf(reinterpret_cast<const char*>(buffer.data()), n);
  if (sent == n) {
    socket_.SetDeadline(Timeout, seReceiveFailed);
    return;
  }
  // A send the socket reported ended the query already; one it kept (a full buffer of a
  // non-blocking socket, a question cut short) ends it here: no answer can come.
  if (active_.load()) {
    const int code = sent < 0 && socket_.LastError() != 0 ? socket_.LastError() : EMSGSIZE;
    SocketError(&socket_, seSendFailed, code, SocketErrorText(code));
  }
}

void TADnsQuery::SocketDisconnect(TAClientSocket*) {
  Deactivate();
}

void TADnsQuery::SocketRead(TAClientSocket*) {
  std::vector<uint8_t> buffer(64000);
  const int n =
      socket_.ReceiveBuf(reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()));
  if (n < 0) {
    const int code = errno != 0 ? errno : EIO;
    return SocketError(&socket_, seReceiveFailed, code, SocketErrorText(code));
  }
  if (n == 0) return;  // nothing waited after all: the wait goes on, within its time
  // The answer is decoded before the query ends: whoever sees OnClose or Active() false
  // finds the response complete, and OnQuery follows the close at once. One that does not
  // decode (cut short, another question's, not DNS at all) ends the query without an answer,
  // and says so.
  if (!response_.Decode(question_.Id, buffer.data(), n))
    return SocketError(&socket_, seReceiveFailed, EBADMSG, SocketErrorText(EBADMSG));
  Deactivate();
  if (OnQuery) OnQuery(this);
}

void TADnsQuery::SocketError(TASocket*, TASocketError Error, int Code, const std::string& Text) {
  errorCode_ = Error;
  if (OnError) OnError(this, Error, Code, Text);
  Deactivate();
}
