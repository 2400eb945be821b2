// The query's life on the client socket: the question goes out, the answer with its
// identifier comes back.
#include "components/lookup/ADnsQuery.h"

#include <cerrno>
#include <cstring>

#include "platform/core/datetime.h"
#include "platform/core/texttrim.h"

TADnsQuery::TADnsQuery(QObject* Owner) : QObject(Owner) {
  socket_.SetPort(53);
  socket_.SetType(stDatagram);
  socket_.SetMode(rmThreadBlocking);
  socket_.OnConnect = [this](TAClientSocket* s) { SocketConnect(s); };
  socket_.OnDisconnect = [this](TAClientSocket* s) { SocketDisconnect(s); };
  socket_.OnRead = [this](TAClientSocket* s) { SocketRead(s); };
  socket_.OnWrite = [this](TAClientSocket* s) { SocketWrite(s); };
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
  active_ = true;
  sent_ = false;
  // A server name that is not found ends the query before SetActive returns; the socket's
  // worker would report it later on its own thread.
  if (!socket_.Resolve()) return;
  socket_.Open();
  if (active_.load() && socket_.Handle() == 0 && socket_.LastError() == 0) {
    // A port that names no service fails without a system code; say so rather than stay
    // active with nothing open.
    SocketError(&socket_, seInvalidService, EINVAL, SocketErrorText(EINVAL));
  }
}

void TADnsQuery::Deactivate() {
  if (!active_.load()) return;
  socket_.Close();
  active_ = false;
}

void TADnsQuery::SocketConnect(TAClientSocket*) {
  if (OnOpen) OnOpen(this);
}

void TADnsQuery::SocketDisconnect(TAClientSocket*) {
  if (OnClose) OnClose(this);
}

void TADnsQuery::SocketWrite(TAClientSocket*) {
  if (sent_) {
    // The worker reports the socket writable in every pass: the moment to end a query the
    // server leaves unanswered.
    if (Timeout > 0 &&
        platform::tickDiff(sentAt_, platform::tickCount()) > static_cast<uint32_t>(Timeout))
      SocketError(&socket_, seReceiveFailed, ETIMEDOUT, SocketErrorText(ETIMEDOUT));
    return;
  }
  question_.Clear();
  question_.Name = platform::TrimBlanks(Query);
  question_.Type = Type;
  question_.Class = Class;
  question_.Inverse = Inverse;
  question_.RecDesired = Recursive;
  std::vector<uint8_t> buffer(question_.EncodedLength());
  int n = question_.Encode(buffer.data(), buffer.size());
  sentAt_ = platform::tickCount();
  sent_ = true;
  // A send that fails has said why (OnError).
  if (socket_.SendBuf(reinterpret_cast<const char*>(buffer.data()), n) < 0) return;
}

void TADnsQuery::SocketRead(TAClientSocket*) {
  std::vector<uint8_t> buffer(64000);
  int n =
      socket_.ReceiveBuf(reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()));
  if (n > 0) {
    // The answer is decoded before the query ends: whoever sees OnClose or Active() false
    // finds the response complete, and OnQuery follows the close at once.
    const bool answered = response_.Decode(question_.Id, buffer.data(), n);
    Deactivate();
    if (answered && OnQuery) OnQuery(this);
  }
  Deactivate();
}

void TADnsQuery::SocketError(TASocket*, TASocketError Error, int Code, const std::string& Text) {
  errorCode_ = Error;
  if (OnError) OnError(this, Error, Code, Text);
  Deactivate();
}
