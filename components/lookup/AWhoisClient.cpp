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
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    errorKind_ = seNoError;
    active_ = true;
    sent_ = false;
    lines_.Clear();
    received_ = 0;
    started_ = Clock::now();
  }
  // A name that is not found is said before SetActive returns, on the caller's thread: the
  // socket's worker would say it later on its own.
  if (!socket_->Resolve()) return;
  socket_->Open();
  // Blocking: the query went out as the socket connected; the answer and its end are read
  // here, in the caller's thread, within the same bounds as in the other modes.
  while (Mode == rmBlocking && active_.load() && socket_ && socket_->Wait()) {
  }
}

void TAWhoisClient::ArmDeadline(TAClientSocket* Sender) {
  using std::chrono::milliseconds;
  int64_t ms = -1;
  if (IdleTimeout > 0) ms = int64_t{IdleTimeout} * 1000;
  if (QueryTimeout > 0) {
    const auto left = started_ + std::chrono::seconds(QueryTimeout) - Clock::now();
    const int64_t queryMs =
        std::max<int64_t>(std::chrono::duration_cast<milliseconds>(left).count(), 1);
    ms = ms < 0 ? queryMs : std::min(ms, queryMs);
  }
  Sender->SetDeadline(static_cast<int>(std::min<int64_t>(ms, 1 << 30)), seTimeoutFailed);
}

// The handlers speak to the socket that calls them, never through socket_: while the
// component goes, socket_ is already empty and the socket's destructor still joins its worker.
void TAWhoisClient::SocketConnect(TAClientSocket* Sender) {
  if (sent_.exchange(true)) {
    Close();
    return;
  }
  const std::string line = Query + "\r\n";
  const int sent = Sender->SendText(line);
  if (sent == static_cast<int>(line.size())) {
    ArmDeadline(Sender);
    return;
  }
  // A failed send was reported by the socket, which closed; one cut short, or kept back by a
  // full buffer, is told here. The server has no whole query to answer.
  if (sent >= 0 || Sender->Handle() != 0)
    fail(seSendFailed, sent >= 0 || Sender->LastError() == 0 ? EMSGSIZE : Sender->LastError());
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
  ArmDeadline(Sender);          // the silence allowed begins anew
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
  Close();
  if (errorKind_.load() == seNoError && OnWhois) OnWhois(this);
}

void TAWhoisClient::SocketError(TASocket*, TASocketError Error, int ErrorCode,
                                const std::string& ErrorText) {
  errorKind_ = Error;
  if (OnError) OnError(this, Error, ErrorCode, ErrorText);
  // A connection that broke or ran out of time ends the query; one that never came leaves
  // it to the caller.
  if (sent_.load()) Close();
}

void TAWhoisClient::fail(TASocketError kind, int code) {
  errorKind_ = kind;
  if (OnError) OnError(this, kind, code, SocketErrorText(code));
  Close();
}
