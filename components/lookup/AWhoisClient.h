#pragma once
// Asks a whois server one question (RFC 3912): a TCP connection to its port 43, the query and
// CR LF, every line of the answer collected, and OnWhois when the server closes. It works
// through a client socket of its own, in the running mode Mode: in the default thread-blocking
// mode every event, OnWhois and OnError among them, comes on the socket's worker thread;
// non-blocking, on the event loop of the thread that started the query; blocking, SetActive
// returns once the query has ended, its events raised on the caller's thread.
//
// A query is bounded in every mode: the connect, send and receive calls by Timeout, the
// silence between two pieces of the answer by IdleTimeout, the whole query by QueryTimeout
// (both kept by the socket's deadline), and the answer by MaxAnswerSize. Running out of any
// of them ends the query with OnError and no OnWhois. A
// piece of the answer is split in one walk, and the size, the time and the end of the query
// are looked at while it is split, so neither a flood of short lines nor destroying the
// component meanwhile has to wait for the piece. Every byte received counts towards
// MaxAnswerSize, zero bytes too, and a line cut between two pieces is joined again.
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/lookup/AWhoisLines.h"
#include "components/socket/AClientSocket.h"

class TAWhoisClient : public QObject {
 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;
  using TErrorEvent = std::function<void(QObject* Sender, TASocketError Error, int ErrorCode,
                                         const std::string& ErrorText)>;

  explicit TAWhoisClient(QObject* owner = nullptr);
  ~TAWhoisClient() override;  // an open connection is closed without events

  bool Active() const { return active_.load(); }
  // true starts a query, false ends it.
  void SetActive(bool Value);
  void Close() { SetActive(false); }

  std::string Query;
  int Port = 43;
  std::string Host;
  TARunningMode Mode = rmThreadBlocking;
  int Timeout = 15000;                  // ms
  int IdleTimeout = 60;                 // s without data; 0: none
  int QueryTimeout = 300;               // s for the whole query; 0: none
  std::size_t MaxAnswerSize = 1 << 20;  // bytes; 0: none

  TNotifyEvent OnWhois;
  TErrorEvent OnError;

  // The answer's lines in the order received; read it in or after OnWhois.
  const TAWhoisLines& Lines() const { return lines_; }
  // The kind of the last error of the current query, seNoError when there was none.
  TASocketError ErrorKind() const { return errorKind_.load(); }
  TAClientSocket* Socket() const { return socket_.get(); }

  void SocketConnect(TAClientSocket* Sender);
  void SocketRead(TAClientSocket* Sender);
  void SocketDisconnect(TAClientSocket* Sender);
  void SocketError(TASocket* Sender, TASocketError Error, int ErrorCode,
                   const std::string& ErrorText);

 private:
  using Clock = std::chrono::steady_clock;
  void fail(TASocketError kind, int code);
  // The socket's deadline: the silence allowed from now, within what is left of the query.
  void ArmDeadline(TAClientSocket* Sender);

  std::atomic<bool> active_{false};
  std::atomic<bool> sent_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<TASocketError> errorKind_{seNoError};
  std::recursive_mutex lock_;  // the answer and its clocks, between the socket's threads
  TAWhoisLines lines_;         // with the line the last piece left open
  std::size_t received_ = 0;
  Clock::time_point started_;
  std::unique_ptr<TAClientSocket> socket_;
};
