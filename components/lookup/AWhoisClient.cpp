#include "components/lookup/AWhoisClient.h"

#include <cerrno>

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
  // The socket goes first: it joins its worker, so no handler of ours runs after this.
  socket_.reset();
}

void TAWhoisClient::SetActive(bool Value) {
  if (Value == active_.load()) return;
  if (!Value) {
    closing_ = true;
    socket_->Close();
    active_ = false;
    closing_ = false;
    return;
  }
  socket_->SetMode(Mode);
  socket_->SetPort(Port);
  socket_->SetHost(Host);
  socket_->SetTimeout(Timeout);
  socket_->SetAutoClose(std::max(IdleTimeout, 0));
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    errorKind_ = seNoError;
    active_ = true;
    sent_ = false;
    lines_.clear();
    received_ = 0;
    started_ = lastActivity_ = Clock::now();
  }
  socket_->Open();
}

void TAWhoisClient::SocketConnect(TAClientSocket*) {
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    lastActivity_ = Clock::now();
  }
  if (sent_.load()) {
    Close();
    return;
  }
  socket_->SendText(Query + "\r\n");
  sent_ = true;
}

void TAWhoisClient::SocketRead(TAClientSocket*) {
  // The socket is asked outside our lock: a Close on another thread holds the socket's lock
  // while it reports the end to us.
  std::string text = socket_->ReceiveText();
  std::unique_lock<std::recursive_mutex> g(lock_);
  if (!active_.load()) return;  // a piece that arrived as the query was ended
  lastActivity_ = Clock::now();
  received_ += text.size();
  // Every piece starts afresh: a line that arrives in two pieces gives two entries.
  while (!text.empty()) {
    std::size_t end = text.find("\r\n"), skip = 2;
    if (end == std::string::npos) {
      end = text.find('\n');
      skip = 1;
    }
    if (end == std::string::npos) {
      lines_.push_back(text);
      text.clear();
    } else {
      lines_.push_back(text.substr(0, end));
      text.erase(0, end + skip);
    }
  }
  const bool tooLarge = MaxAnswerSize > 0 && received_ > MaxAnswerSize;
  const bool tooLong =
      QueryTimeout > 0 && Clock::now() - started_ > std::chrono::seconds(QueryTimeout);
  g.unlock();
  if (tooLarge)
    fail(seReceiveFailed, EMSGSIZE);
  else if (tooLong)
    fail(seTimeoutFailed, ETIMEDOUT);
}

void TAWhoisClient::SocketDisconnect(TAClientSocket*) {
  std::lock_guard<std::recursive_mutex> g(lock_);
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
