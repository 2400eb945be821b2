#include "components/lookup/AWhoisClient.h"

#include <algorithm>
#include <cerrno>
#include <limits>

TAWhoisClient::TAWhoisClient(QObject* owner) : QObject(owner), socket_(new TAClientSocket) {
  socket_->SetPort(43);
  socket_->SetMode(rmThreadBlocking);
  socket_->OnConnect = [this](TAClientSocket* s) { SocketConnect(s); };
  socket_->OnRead = [this](TAClientSocket* s) { SocketRead(s); };
  socket_->OnDisconnect = [this](TAClientSocket* s) { SocketDisconnect(s); };
  socket_->OnError = [this](TASocket* s, TASocketError e, int code, const std::string& text) {
    SocketError(s, e, code, text);
  };
}

TAWhoisClient::~TAWhoisClient() {
  destroying_ = true;  // a piece being split is left where it is
  // The socket goes first: it joins its worker, so no handler of ours runs after this.
  socket_.reset();
}

void TAWhoisClient::SetActive(bool Value) {
  if (Value == active_.load()) return;
  if (!Value) {
    // While the component goes, its socket is being torn down (and socket_ is empty): a
    // handler's end of the query only says so.
    if (destroying_.load()) {
      active_ = false;
      return;
    }
    closing_ = true;
    socket_->Close();
    active_ = false;
    closing_ = false;
    return;
  }
  socket_->SetMode(Mode);
  socket_->SetPort(Port);
  socket_->SetHost(Host);
  socket_->SetAddress("");
  socket_->SetTimeout(Timeout);
  socket_->SetAutoClose(std::max(IdleTimeout, 0));
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    errorKind_ = seNoError;
    active_ = true;
    sent_ = false;
    lines_.Clear();
    received_ = 0;
    started_ = lastActivity_ = Clock::now();
  }
  // A name that is not found is said before SetActive returns, on the caller's thread: the
  // socket's worker would say it later on its own.
  if (!socket_->Resolve()) return;
  socket_->Open();
}

// The handlers speak to the socket that calls them, never through socket_: while the
// component goes, socket_ is already empty and the socket's destructor still joins its worker.
void TAWhoisClient::SocketConnect(TAClientSocket* Sender) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    lastActivity_ = Clock::now();
  }
  if (sent_.load()) {
    Close();
    return;
  }
  if (Sender->SendText(Query + "\r\n") < 0) return;  // the socket has said why (OnError)
  sent_ = true;
}

void TAWhoisClient::SocketRead(TAClientSocket* Sender) {
  // The socket is asked outside our lock: a Close on another thread holds the socket's lock
  // while it reports the end to us.
  // Read as bytes, not as text up to a zero byte: every byte the server sends counts
  // towards the limit, and none after a zero byte is lost.
  std::string text;
  if (const int waiting = Sender->ReceiveLength(); waiting > 0) {
    text.resize(std::size_t(waiting));
    text.resize(std::size_t(std::max(Sender->ReceiveBuf(text.data(), waiting), 0)));
  }
  std::unique_lock<std::recursive_mutex> g(lock_);
  if (!active_.load()) return;  // a piece that arrived as the query was ended
  lastActivity_ = Clock::now();
  const std::size_t budget = MaxAnswerSize == 0          ? std::numeric_limits<std::size_t>::max()
                             : received_ < MaxAnswerSize ? MaxAnswerSize - received_
                                                         : 0;
  const bool timed = QueryTimeout > 0;
  const auto deadline = started_ + std::chrono::seconds(std::max(QueryTimeout, 0));
  bool tooLong = false;
  const std::size_t taken = lines_.Add(text, budget, [&] {
    tooLong = timed && Clock::now() > deadline;
    return tooLong || destroying_.load() || closing_.load() || !active_.load();
  });
  received_ += taken;
  if (!tooLong) tooLong = timed && Clock::now() > deadline;
  // Cut short by the end of the query or of the component: nothing more to say.
  const bool ended = destroying_.load() || closing_.load() || !active_.load();
  const bool tooLarge = taken < text.size() && !tooLong;
  g.unlock();
  if (ended) return;
  if (tooLarge)
    fail(seReceiveFailed, EMSGSIZE);
  else if (tooLong)
    fail(seTimeoutFailed, ETIMEDOUT);
}

void TAWhoisClient::SocketDisconnect(TAClientSocket*) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  lines_.Finish();  // the answer's last line needs no line end
  // The socket's own idle close: the server fell silent without ending its answer.
  if (!closing_.load() && errorKind_.load() == seNoError && IdleTimeout > 0 && sent_.load() &&
      Clock::now() - lastActivity_ >=
          std::chrono::seconds(IdleTimeout) - std::chrono::milliseconds(100)) {
    errorKind_ = seTimeoutFailed;
    if (OnError) OnError(this, seTimeoutFailed, ETIMEDOUT, SocketErrorText(ETIMEDOUT));
  }
  Close();
  if (errorKind_.load() == seNoError && OnWhois) OnWhois(this);
}

void TAWhoisClient::SocketError(TASocket*, TASocketError Error, int ErrorCode,
                                const std::string& ErrorText) {
  errorKind_ = Error;
  if (OnError) OnError(this, Error, ErrorCode, ErrorText);
}

void TAWhoisClient::fail(TASocketError kind, int code) {
  errorKind_ = kind;
  if (OnError) OnError(this, kind, code, SocketErrorText(code));
  Close();
}
