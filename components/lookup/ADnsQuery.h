#pragma once
// One DNS question over UDP (RFC 1035 message format) and its decoded answer. TADnsQuery
// sends the question through its own client socket and hands the answer to the application
// in OnQuery; the answer is a TADnsResponse (ADnsResponse.h).
//
// The question's identifier is random, and the socket is connected to the name server, so
// only datagrams from that server reach the component and only the answer carrying the
// question's identifier is decoded.
//
// It runs in the socket's mode (Socket()->SetMode): in the default thread-blocking mode the
// events come on the socket's worker, non-blocking on the event loop of the thread that
// activated it, and blocking SetActive returns once the query has ended, its events raised
// on the caller's thread. In every mode the wait for the answer ends after Timeout.
//
// Failures: a question the socket could not ask or hear answered fires OnError with the
// socket's error, code and text (a silent server ETIMEDOUT); an answer that does not decode
// fires no OnQuery but OnError with EBADMSG. Nothing is thrown to the caller.
#include <QObject>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "components/lookup/ADnsQuestion.h"
#include "components/lookup/ADnsResponse.h"
#include "components/socket/AClientSocket.h"

class TADnsQuery : public QObject {
 public:
  using TNotifyEvent = std::function<void(TADnsQuery* Sender)>;
  using TErrorEvent = std::function<void(TADnsQuery* Sender, TASocketError Error, int ErrorCode,
                                         const std::string& ErrorText)>;

  explicit TADnsQuery(QObject* Owner = nullptr);
  ~TADnsQuery() override;

  bool Active() const { return active_.load(); }
  void SetActive(bool Value);

  bool Inverse = false;
  bool Recursive = true;
  std::string Address;
  std::string Host;
  std::string Query;
  int Port = 53;
  // Milliseconds: the socket's send and receive time-outs, and how long an activation
  // waits for the answer before it ends with an error (0: without limit).
  int Timeout = 10000;
  TADnsQueryType Type = dqtAll;
  TADnsClassType Class = dctAny;

  TASocketError ErrorCode() const { return errorCode_.load(); }
  const std::string& Status() const { return status_; }
  // Holds the answer when OnQuery fires; read it there or after the query has ended.
  const TADnsResponse& Response() const { return response_; }
  TAClientSocket* Socket() { return &socket_; }

  TNotifyEvent OnQuery, OnOpen, OnClose;
  TErrorEvent OnError;

 private:
  void SocketConnect(TAClientSocket* Sender);
  void SocketDisconnect(TAClientSocket* Sender);
  void SocketRead(TAClientSocket* Sender);
  void SocketError(TASocket* Sender, TASocketError Error, int Code, const std::string& Text);
  void Deactivate();

  TADnsQuestion question_;
  TADnsResponse response_;
  std::atomic<bool> active_{false};
  std::atomic<TASocketError> errorCode_{seNoError};
  std::string status_;
  std::atomic<bool> opened_{false};  // OnOpen was told: OnClose follows
  TAClientSocket socket_;            // last: destroyed (and its worker joined) first
};
