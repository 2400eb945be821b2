#pragma once
// The POP3 client (RFC 1939) fetches mail and stores every message fetched as a file of its
// own. It owns a client socket whose worker thread raises the read events; each reply moves
// a state machine on, which sends the next command. It logs in with USER and PASS, APOP,
// AUTH PLAIN, AUTH LOGIN or AUTH CRAM-MD5 (the APOP and CRAM-MD5 digests come from the
// application's handlers) and carries out one operation per connection: fetch all messages
// (in UIDL mode only those whose unique id is new), fetch one, delete one, work through a
// list of fetch and delete orders, or only log in and out. Every event fires on the
// socket's worker thread.
//
// What it keeps safe: when the server offers STLS (asked with CAPA after the greeting) the
// dialogue turns to TLS before the login, with the server's certificate checked for Host (or
// Address); a failed check ends the dialogue before the login data is sent. A password, or
// anything it can be read from (USER and PASS, AUTH PLAIN, AUTH LOGIN), goes only over TLS or
// to a server on this machine (127.0.0.0/8), as SMTP's AUTH does; APOP and CRAM-MD5 send
// digests and may go anywhere. The trace never
// shows the password or a digest ("****"); user names
// and digests that would carry a line break into a command are refused; message files are
// created exclusively (mode 0600, never through a symbolic link) under names that are never
// reused; a stored message has the byte-stuffing of RFC 1939 undone. A message is complete
// only at the line "." that ends its transfer, never by the size LIST gave: it is stored
// whole and its file closed before DELE is sent, and a transfer that cannot end so (a pause
// of TransferTimeoutMs, the connection's end, far more than LIST announced) stores nothing,
// deletes nothing and ends the dialogue. Waits and sizes are bounded: the connect and sends
// by the socket's Timeout, each wait for more of a message by TransferTimeoutMs, every reply
// however it trickles in by the reply clock the SMTP faces keep as well (smtp::kReplyTotalMs,
// for a message transfer with the time of its announced size at mail::kTransferRate on top),
// a silent server by the socket's AutoClose of AutoCloseSeconds, the bytes of a transfer by
// TransferLimit.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/mailtransport/AMailProperties.h"
#include "components/mailtransport/detail/FileNames.h"
#include "components/socket/AClientSocket.h"

enum TAPop3ClientAuthMethod : uint8_t { paDefault, paApop, paPlain, paLogin, paCramMd5, paNtlm };

enum TAPop3ClientError : uint8_t {
  peSuccess = 0,
  peGeneralError = 1,
  peFileError = 2,
  peHostNotFound = 3,
  peLoginFailed = 4,
  peHostNotAccepted = 5,
  peInvalidCommand = 6,
  peTransferError = 7,
  peInvalidAuthMethod = 8,
};

enum TAPop3ClientState : uint8_t {
  psIdle,
  psAuthorization,
  psTransaction,
  psStat,
  psNextMessage,
  psList,
  psNextUidl,
  psUidlList,
  psDele,
  psReceiving,
  psReceived,
  psQuit,
  psBatch
};

enum TAPop3ClientOperation : uint8_t {
  poNone,
  poReceiveAll,
  poReceiveMessage,
  poDeleteMessage,
  poBatch,
  poLogin
};

class TAPop3Client : public TAMailSettings, public TAMailClientOptions {
 public:
  using TNotifyEvent = mail::NotifyEvent<TAPop3Client>;
  using TIndexEvent = std::function<void(TAPop3Client* Sender, int Index, int Size)>;
  using TUidlEvent =
      std::function<void(TAPop3Client* Sender, int Index, const std::string& Uid, bool& Handled)>;
  using TProgressEvent = std::function<void(TAPop3Client* Sender, int Message, int MaxMessages,
                                            int Percent, int PercentAll)>;
  using TErrorEvent =
      std::function<void(TAPop3Client* Sender, TAPop3ClientError Error, const std::string& Text)>;
  using TDebugEvent = mail::DebugEvent<TAPop3Client>;
  using TDigestEvent = mail::DigestEvent<TAPop3Client>;

  static constexpr int AutoCloseSeconds = 300;
  // A reply (a UIDL list, say) that grows beyond this without ending is no reply.
  static constexpr size_t MaxReplySize = 16u << 20;
  // Longest wait for more of a message: a longer pause fails it.
  static constexpr int TransferTimeoutMs = 10000;

  TAPop3Client();
  ~TAPop3Client();

  // ---- starting an operation. Each connects and returns true, or false while another
  // dialogue runs (or, with OnError, when the login data cannot be sent). TopLines 0 or
  // more fetches the header and that many lines with TOP; negative fetches whole messages.
  // Call them from a thread of the application, not from the client's own events.
  bool ReceiveAll(int TopLines = -1);
  bool ReceiveMessage(int Number, int TopLines = -1);
  bool ReceiveMessage(const std::string& UniqueId, int TopLines = -1);
  [[nodiscard]] bool DeleteMessage(int Number);
  [[nodiscard]] bool DeleteMessage(const std::string& UniqueId);
  // One order of the batch: a message number, or with ById a unique id; Fetch fetches the
  // message, otherwise it is deleted. A message that an earlier order of the batch failed
  // to fetch (refused, too large, not stored) is not deleted: OnError says so and the batch
  // goes on.
  void AddBatchOrder(const std::string& NumberOrId, bool ById, bool Fetch);
  void ClearBatch() { batch_.clear(); }
  int BatchCount() const { return static_cast<int>(batch_.size()); }
  bool RunBatch(int TopLines = -1);
  // Logs in and quits.
  bool Login();
  bool Busy() const { return busy_.load(); }

  // ---- properties
  bool Connected() const { return connected_.load(); }
  int SocketId() const { return socket_.Handle() > 0 ? socket_.Handle() : 0; }
  const std::string& RemoteHost() const { return remoteHost_; }
  const std::string& RemoteAddress() const { return remoteAddress_; }
  const std::string& LocalAddress() const { return localAddress_; }
  TAPop3ClientAuthMethod AuthMethod() const { return authMethod_; }
  void SetAuthMethod(TAPop3ClientAuthMethod v) { authMethod_ = v; }
  TAPop3ClientError ErrorCode() const { return errorCode_; }
  const std::string& ErrorText() const { return errorText_; }
  const std::string& DataDirectory() const { return dataDirectory_; }
  void SetDataDirectory(const std::string& v) { dataDirectory_ = v; }
  // Extension of the stored files; empty stands for "in".
  const std::string& FileExtension() const { return fileExtension_; }
  void SetFileExtension(const std::string& v) { fileExtension_ = v; }
  // Unique ids of the messages fetched (UIDL mode); the application keeps it.
  std::vector<std::string>& UidlList() { return uidlList_; }
  // Full names of the stored files, in the order stored.
  std::vector<std::string>& FileList() { return fileList_; }
  bool DeleteMode() const { return deleteMode_; }
  void SetDeleteMode(bool v) { deleteMode_ = v; }
  bool UidlMode() const { return uidlMode_; }
  void SetUidlMode(bool v) { uidlMode_ = v; }
  // Messages larger than this many octets are skipped; 0: no limit.
  int MaxMessageSize() const { return maxMessageSize_; }
  void SetMaxMessageSize(int v) { maxMessageSize_ = v; }
  TAPop3ClientState State() const { return state_.load(); }
  // The dialogue runs over TLS (STLS was offered and the check passed).
  bool Secure() const;
  // The reply reader. The length of the first whole reply in Text, 0 while it is incomplete:
  // its first line, or with MultiLine and a positive status all up to the line "." (RFC
  // 1939), found only where a line begins: after any LF with BareLf (a server that ends its
  // lines so; the client tells it from the replies before), else only after CR LF.
  // *Scanned is how far an earlier call looked (0 at first), so that a long reply that comes
  // in many pieces costs time in proportion to its size; the call updates it.
  static size_t ReplyLength(std::string_view Text, bool MultiLine, size_t* Scanned,
                            bool BareLf = true);
  // A whole reply taken apart: true when it is positive ("+OK" in any case, or "+" and a
  // blank before an AUTH challenge); its argument in *Argument.
  static bool ParseReply(const std::string& Reply, std::string* Argument);
  // How many bytes a transfer may bring for a message LIST announced with Announced octets
  // before it is stopped as hostile.
  static int64_t TransferLimit(int64_t Announced, int64_t MaxMessageSize);
  TAClientSocket& Socket() { return socket_; }

  // ---- events
  TNotifyEvent OnConnect, OnConnecting, OnDisconnect;
  TIndexEvent OnStat, OnList, OnSuccess;
  TUidlEvent OnUidl;
  TProgressEvent OnProgress;
  TErrorEvent OnError;
  // "-->" each piece of reply text outside a transfer, "<--" each command.
  TDebugEvent OnDebug;
  TDigestEvent OnGetMd5Digest, OnGetCramMd5Digest;

 private:
  struct BatchOrder {
    std::string text;
    bool byId;
    bool fetch;
    std::string id;  // the unique id of an order by id, once the listing gave it a number
  };

  [[nodiscard]] bool Start(TAPop3ClientOperation operation, int number, const std::string& uid,
                           int topLines);
  void SocketConnect();
  void SocketDisconnect();
  void SocketError(const std::string& Text);
  void SocketRead();
  // Runs the handlers from the current state on; returns the command to send ("" none).
  std::string Step(bool positive, const std::string& reply, const std::string& argument,
                   std::string* trace);
  // What one state's handler did: the command to send ("" none), or nothing when it moved
  // the dialogue to a state whose handler runs at once. The handlers of the states that read
  // a reply run only for a positive one.
  using Turn = std::optional<std::string>;
  Turn AuthorizationStep(bool positive, const std::string& argument, std::string* trace);
  // The operation's first command.
  Turn TransactionStep();
  // A refused command, or a reply that cannot be read (a Fault), or a message larger than
  // MaxMessageSize: the one message it was about is passed over with an error while the
  // others of ReceiveAll or a batch go on; else, and for a fault with StopOnError, the
  // dialogue ends.
  Turn PassOver(TAPop3ClientError error, const std::string& text, bool fault = true);
  // The mailbox's size (STAT).
  Turn StatStep(const std::string& reply, const std::string& argument);
  // The next message to list; in UIDL mode, the reply to "UIDL n" says whether it is new.
  Turn NextMessageStep(const std::string& reply, const std::string& argument);
  Turn NextUidlStep();
  // A message's size (LIST): fetched, or passed over when it is larger than MaxMessageSize.
  Turn ListStep(const std::string& reply, const std::string& argument);
  // The listing of all ids (UIDL), read once for the ids asked for.
  Turn UidlListStep(const std::string& reply);
  Turn DeleStep();
  // A message stored: deleted, recorded, or the next one.
  Turn ReceivedStep();
  // The batch's next order.
  Turn BatchStep();
  std::string LoginStep(bool positive, const std::string& argument, std::string* trace);
  // Before the login: CAPA, and STLS with the TLS handshake when the server offers it.
  std::string TlsStep(bool positive, const std::string& argument);
  std::string Fail(TAPop3ClientError error, const std::string& text);
  std::string Next();  // psNextUidl in UIDL mode, else psNextMessage
  void TransferStep();
  // The reply awaited (a transfer among them) has had its time: the dialogue is ended and
  // true returned.
  bool ReplyTimeOver();
  // The next piece of a transfer, up to size bytes: its length, 0 when nothing came within
  // TransferTimeoutMs, -1 when the connection has ended, -2 when the transfer's time is over.
  int NextPiece(char* piece, int size);
  // The transfer of the current message failed: the next message follows (or QUIT).
  void TransferFailed(TAPop3ClientError error, const std::string& text);
  // The transfer cannot end whole (a pause past TransferTimeoutMs, the connection's end, far
  // more than announced, a temporary file that takes no more): the message is dropped, not
  // deleted, and the dialogue ends, with
  // QUIT where the connection still holds.
  void TransferAbandoned(const std::string& text, bool quit,
                         TAPop3ClientError error = peTransferError);
  // Stores the message of the temporary file whole in a file of its own; false (errno set,
  // nothing left behind) when any call of the copy fails.
  [[nodiscard]] bool StoreMessage();
  // "<what> <message number><where>: <the system's words for errno>; it stays on the server".
  std::string FileFault(const std::string& what, const std::string& where = "") const;
  void DropTempFile();
  void SetError(TAPop3ClientError Error, const std::string& Text);
  void Send(const std::string& command, const std::string& trace);
  void Transmit(const std::string& text);

  std::atomic<bool> connected_{false};
  std::atomic<bool> busy_{false};
  std::atomic<bool> destroying_{false};
  std::atomic<TAPop3ClientState> state_{psIdle};
  std::string remoteHost_, remoteAddress_, localAddress_;
  TAPop3ClientAuthMethod authMethod_ = paDefault;
  TAPop3ClientError errorCode_ = peSuccess;
  std::string errorText_;
  std::string dataDirectory_, fileExtension_ = "in";
  std::vector<std::string> uidlList_, fileList_;
  bool deleteMode_ = true, uidlMode_ = false;
  int maxMessageSize_ = 0;

  // One connection.
  TAPop3ClientOperation operation_ = poNone;
  enum TlsStage : uint8_t { tlsGreeting, tlsCapa, tlsStls, tlsDone };
  TlsStage tlsStage_ = tlsGreeting;
  bool greetingPositive_ = false;
  std::string greeting_;  // the greeting's argument, for the login after CAPA and STLS
  int loginStep_ = 0;
  int messageCount_ = 0;
  int64_t totalOctets_ = 0;
  int current_ = 0;
  int64_t messageOctets_ = 0;
  int64_t octetsReceived_ = 0;
  std::string uniqueId_;
  std::string apopStamp_;
  int topLines_ = -1;
  std::string tempName_;
  mail::FileNames tempNames_, dataNames_;
  int tempFile_ = -1;
  bool statusRemoved_ = false;
  int64_t transferLimit_ = 0;
  std::string statusLine_;  // the status line of a transfer, until its line end has come
  std::vector<BatchOrder> batch_;
  size_t batchPosition_ = 0;
  std::set<int> unfetched_;  // messages of the batch whose fetch has not stored them

  mail::CleanUpGuard<TAPop3Client, &TAPop3Client::DropTempFile> tempGuard_{this};
  // The protocol's own state: the connection (bound to the socket, used only once it is
  // open) and the reply text received, not yet complete.
  struct Protocol;
  std::unique_ptr<Protocol> p_;
  TAClientSocket socket_;  // last: destroyed first, while everything its worker uses lives
};
