#pragma once
// Asks a whois server one question (RFC 3912): a TCP connection to its port 43, the query and
// CR LF, every line of the answer collected, and OnWhois when the server closes. It works
// through a client socket of its own; in the default thread-blocking mode every event,
// OnWhois and OnError among them, comes on the socket's worker thread.
//
// A query is bounded: the connect, send and receive calls by Timeout, the silence between two
// pieces of the answer by IdleTimeout, the whole query by QueryTimeout, and the answer by
// MaxAnswerSize. Running out of any of them ends the query with OnError and no OnWhois. A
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

#include "components/socket/AClientSocket.h"

// Appends the lines of one piece of an answer: each ends at the first CR LF, or where the
// rest holds none at the first LF (a bare LF before a later CR LF stays inside its line);
// what follows the last line end is a line of its own. Takes at most Budget bytes (lines
// with their ends) and stops early when Stop says so (asked every few thousand lines).
// Returns the bytes taken: fewer than the piece when it stopped.
std::size_t SplitWhoisPiece(const std::string& Piece, std::vector<std::string>& Lines,
                            std::size_t Budget, const std::function<bool()>& Stop = {});

// The lines of an answer that arrives in pieces: TCP cuts an answer wherever its segments
// end, so the text after a piece's last line end waits for the rest of its line (a CR at
// the end of one piece and an LF at the start of the next end a line). Each piece is
// walked once, however long the line that waits. Bytes are bytes: a zero byte is kept in
// its line.
class TAWhoisLineBuffer {
 public:
  // As SplitWhoisPiece, except that the text after the last line end is kept back.
  std::size_t Add(const std::string& Piece, std::vector<std::string>& Lines, std::size_t Budget,
                  const std::function<bool()>& Stop = {});
  // The answer has ended: the text kept back, when there is any, is its last line.
  void Finish(std::vector<std::string>& Lines);
  void Clear() { pending_.clear(); }

 private:
  std::string pending_;
};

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
  const std::vector<std::string>& Lines() const { return lines_; }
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

  std::atomic<bool> active_{false};
  std::atomic<bool> sent_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<TASocketError> errorKind_{seNoError};
  std::recursive_mutex lock_;  // the answer and its clocks, between the socket's threads
  std::vector<std::string> lines_;
  TAWhoisLineBuffer pending_;  // the line the last piece left open
  std::size_t received_ = 0;
  Clock::time_point started_, lastActivity_;
  std::unique_ptr<TAClientSocket> socket_;
};
