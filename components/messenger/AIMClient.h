#pragma once
// The instant-messaging client: signs a user in to a messenger service's notification
// server ("MSNP9"), keeps the connection alive, follows the user's presence, hands mail and
// profile notices to the application, keeps the contact list, and opens a chat conversation
// (TAIMSwitchboard, a thread of its own with its own connection) for each chat. The sign-in
// ticket and the challenge digests come from the application's handlers; the component
// computes none and never reads Password. What the servers send is bounded (line and
// payload sizes) and credentials never appear in OnDebug.
//
// Failures: recorded in LastError and reported through OnError; nothing is thrown to the
// caller.
#include <QObject>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "components/socket/AClientSocket.h"
#include "platform/flatindex.h"

class QTimer;

// Longest line, and longest message payload, a server may send.
inline constexpr size_t kMaxIMLine = 16 * 1024;
inline constexpr size_t kMaxIMPayload = 64 * 1024;

enum TAIMClientPresence : uint8_t {
  icpOffline,
  icpHidden,
  icpAvailable,
  icpBusy,
  icpIdle,
  icpBeRightBack,
  icpAway,
  icpOnThePhone,
  icpOutToLunch
};
enum TAIMClientIdProperty : uint8_t {
  iciWindowsMobile,
  iciViewInk,
  iciCreateInk,
  iciVideo,
  iciMsnMobile,
  iciMsnDirect,
  iciMsnC1,
  iciMsnC2
};
enum TAIMClientOption : uint8_t { icoGTCAddToList, icoBLBAllowed };
enum TAIMClientListItem : uint8_t { icfForward, icfReverse, icfAllowed, icfBlocked };

using TAIMClientIdSet = std::set<TAIMClientIdProperty>;
using TAIMClientOptions = std::set<TAIMClientOption>;
using TAIMClientLists = std::set<TAIMClientListItem>;

// The n-th word (from 0) of a line whose words are separated by single blanks, trimmed.
std::string GetWord(const std::string& Text, int N);
// The value of a header field (letter case ignored; continuation lines joined with CR LF).
std::string GetHeaderField(const std::string& Header, const std::string& Name);

// A list of "name=value" lines.
using TAStringList = std::vector<std::string>;

class TAIMSwitchboardList;

// One chat conversation over its own connection to a chat server.
class TAIMSwitchboard {
 public:
  using TNotifyEvent = std::function<void(TAIMSwitchboard* Sender)>;
  using TDebugEvent = std::function<void(TAIMSwitchboard* Sender, const std::string& Direction,
                                         const std::string& Data)>;
  using TErrorEvent =
      std::function<void(TAIMSwitchboard* Sender, int ErrorCode, const std::string& ErrorText)>;
  using TMessageEvent =
      std::function<void(TAIMSwitchboard* Sender, const std::string& Addr, const std::string& Name,
                         const std::string& Text, const std::string& Header)>;
  using TAckEvent = std::function<void(TAIMSwitchboard* Sender, bool Status)>;
  using TJoinEvent = std::function<void(TAIMSwitchboard* Sender, const std::string& Addr,
                                        const std::string& Name)>;
  using TLeaveEvent = std::function<void(TAIMSwitchboard* Sender, const std::string& Addr)>;

  // Created suspended; Start lets it run.
  TAIMSwitchboard(const std::string& Host, int Port, const std::string& Login,
                  const std::string& ScreenName, const std::string& Auth,
                  const std::string& CallId);
  ~TAIMSwitchboard();
  TAIMSwitchboard(const TAIMSwitchboard&) = delete;
  TAIMSwitchboard& operator=(const TAIMSwitchboard&) = delete;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  const std::string& Login() const { return login_; }
  const std::string& ScreenName() const { return screenName_; }
  const std::string& Auth() const { return auth_; }

  void Start(const std::string& Invitee);
  void SendCommand(const std::string& Command, const std::string& Parameters, bool WithTrId,
                   bool Terminate);
  // A message, acknowledged by the server when Acknowledge ("A"), else not ("N").
  void SendMessage(const std::string& Text, bool Acknowledge = true);
  // The notice that the user is typing.
  void SendTyping();
  // Says goodbye and asks the thread to end.
  void Close();
  bool Finished() const { return finished_.load(); }

  TNotifyEvent OnConnecting, OnConnect, OnDisconnect;
  TDebugEvent OnDebug;
  TErrorEvent OnError;
  TMessageEvent OnMessage;
  TAckEvent OnAcknowledgement;
  TJoinEvent OnJoin, OnTyping;
  TLeaveEvent OnLeave;

 private:
  friend class TAIMSwitchboardList;
  void Execute();
  // False when the line cannot be handled yet (its payload is not all there).
  bool HandleLine();
  void Send(const std::string& line, const std::string& debugLine);

  std::string host_, login_, screenName_, auth_, callId_, invitee_;
  int port_;
  std::mutex sendLock_;
  int trId_ = 1;
  std::string buffer_;
  TAClientSocket socket_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::function<void(TAIMSwitchboard*)> onTerminate_;
  std::thread thread_;
};

// The conversations of one client; it owns them and frees each once its thread has ended
// (on the event loop of the thread that owns Context).
class TAIMSwitchboardList {
 public:
  explicit TAIMSwitchboardList(QObject* Context);
  ~TAIMSwitchboardList();
  TAIMSwitchboardList(const TAIMSwitchboardList&) = delete;
  TAIMSwitchboardList& operator=(const TAIMSwitchboardList&) = delete;

  TAIMSwitchboard* Add(const std::string& Host, int Port, const std::string& Login,
                       const std::string& ScreenName, const std::string& Auth,
                       const std::string& CallId);
  int Count() const;
  TAIMSwitchboard* Items(int Index) const;
  void Clear();

 private:
  void ThreadEnded(TAIMSwitchboard* Board);
  void Remove(TAIMSwitchboard* Board);
  QObject* context_;
  mutable std::mutex lock_;
  std::vector<TAIMSwitchboard*> items_;
};

class TAIMClientContactList;

// The lines of a "name=value" list by folded name, kept up with the list as it grows, for
// the lists a server may make long.
struct TAIMValueIndex {
  platform::FlatIndex first;  // folded name -> its first line
  size_t lines = 0;           // the lines of the list indexed so far
  // How a name hashes (alike for names equal without regard to case); the contact list's
  // keyed hash when null. A test gives one under which names collide, as no name from
  // outside can make them collide under the key.
  uint32_t (*hash)(std::string_view name) = nullptr;

  // Names that hold "=" themselves: "a=b=c" is the line of "a" and of "a=b" too. Such a
  // name is a path of the parts between its "="s, and each path that some line begins with
  // (followed by "=") is a node here. Built only once such a name is asked for.
  struct Entry {
    uint32_t line = 0, stamp = 0;  // the line's stamp when it was entered
  };
  // A node is small and holds no memory of its own, so that millions of them sit in one
  // array that grows by plain copies, and a node costs no allocation of its own.
  struct Part {
    uint32_t parent = platform::FlatIndex::kNone;  // the path up to the last "=" of it
    uint32_t textAt = 0, textLength = 0;           // its own last part, folded, in text
    // The lines that began with the path when they were entered, least first (a heap): a
    // line whose value changed since (its stamp moved on) is dropped when it comes up, and
    // was entered again where it still begins with the path. Most nodes have one or two,
    // held in few; a node given more has them all in more[heap].
    uint32_t heap = platform::FlatIndex::kNone;
    uint32_t count = 0;  // the entries in few
    Entry few[2];
  };
  std::vector<Part> parts;
  std::string text;                      // the nodes' parts, folded, one after another
  std::vector<std::vector<Entry>> more;  // the entries of nodes that have more than two
  platform::FlatIndex partIndex;         // folded path -> node
  std::vector<uint32_t> stamps;          // of each line entered so far, counting its changes
  // The node of the name each line was last written under, and the last line written: a
  // run of writes in list order finds each name's node at the line after the one before,
  // without a look at the index (the node's path is compared with the name first).
  std::vector<uint32_t> lineNodes;
  uint32_t lastLine = platform::FlatIndex::kNone;
};

class TAIMClientContact {
 public:
  TAIMClientContact() = default;
  virtual ~TAIMClientContact() = default;
  // The contact's address: the list that holds the contact knows it by this, so it is not
  // changed once the contact is in a list.
  std::string Name;
  std::string ScreenName() const { return screenName_.empty() ? Name : screenName_; }
  void SetScreenName(const std::string& v);
  TAStringList& Groups() { return groups_; }
  TAStringList& PhoneNumbers() { return phoneNumbers_; }
  TAIMClientPresence Presence = icpOffline;
  TAIMClientIdSet Identification;
  TAIMClientLists Lists;

 private:
  friend class TAIMClientContactList;
  friend class TAIMClient;
  std::string screenName_;
  TAIMValueIndex phoneIndex_;
  TAStringList groups_, phoneNumbers_;
  TAIMClientContactList* owner_ = nullptr;  // the list that holds it, which indexes its names
  size_t index_ = 0;                        // its place there
};

class TAIMClientContactList {
 public:
  TAIMClientContactList() = default;
  ~TAIMClientContactList() = default;
  TAIMClientContactList(const TAIMClientContactList&) = delete;
  TAIMClientContactList& operator=(const TAIMClientContactList&) = delete;
  int Count() const { return static_cast<int>(items_.size()); }
  TAIMClientContact* Items(int Index) const;
  TAIMClientContact* Add(const std::string& Name, const std::string& ScreenName);
  // The first contact whose name or screen name equals Text without regard to case; a
  // server may list tens of thousands, so both names are indexed.
  TAIMClientContact* Find(const std::string& Text) const;

 private:
  friend class TAIMClientContact;
  void ScreenNameChanging(TAIMClientContact* Contact, const std::string& To);
  // The contacts that carry one screen name: the first in list order, and the others
  // (rarely any) in order after it.
  struct ScreenGroup {
    uint32_t first = 0;
    std::unique_ptr<std::set<uint32_t>> others;
  };
  std::deque<TAIMClientContact> store_;  // the contacts, where they stay while listed
  std::vector<TAIMClientContact*> items_;
  platform::FlatIndex byName_;        // folded name -> first contact
  platform::FlatIndex byScreenName_;  // folded screen name (when one is set) -> its group
  std::vector<ScreenGroup> groups_;
  std::vector<uint32_t> freeGroups_;  // groups no screen name uses any more
};

// The value of a "name=value" line, empty when none; SetListValue appends or replaces it.
std::string ListValue(const TAStringList& List, const std::string& Name);
void SetListValue(TAStringList& List, const std::string& Name, const std::string& Value);
// The same, through an index of the list that only this call changes the list under.
void SetListValue(TAStringList& List, TAIMValueIndex& Index, const std::string& Name,
                  const std::string& Value);

class TAIMClient : public QObject {
 public:
  using TNotifyEvent = std::function<void(TAIMClient* Sender)>;
  using TDebugEvent = std::function<void(TAIMClient* Sender, const std::string& Direction,
                                         const std::string& Data)>;
  using TErrorEvent =
      std::function<void(TAIMClient* Sender, int ErrorCode, const std::string& ErrorText)>;
  using TTicketEvent =
      std::function<void(TAIMClient* Sender, const std::string& LoginHost, std::string& Ticket)>;
  using TDigestEvent =
      std::function<void(TAIMClient* Sender, const std::string& Source, std::string& Digest)>;
  using TServerMessageEvent = std::function<void(TAIMClient* Sender, const std::string& Command,
                                                 const std::string& Parameters)>;
  using TPhoneEvent =
      std::function<void(TAIMClient* Sender, const std::string& Name, const std::string& Value)>;
  using TInitialEMailEvent = std::function<void(
      TAIMClient* Sender, int InboxUnread, int FoldersUnread, const std::string& InboxUrl,
      const std::string& FoldersUrl, const std::string& PostUrl)>;
  using TEMailEvent = std::function<void(TAIMClient* Sender, const std::string& From,
                                         const std::string& MessageUrl, const std::string& PostUrl,
                                         const std::string& Subject, const std::string& DestFolder,
                                         const std::string& FromAddr, const std::string& Id)>;
  using TMailboxEvent = std::function<void(TAIMClient* Sender, const std::string& SrcFolder,
                                           const std::string& DestFolder, int MessageDelta)>;
  using TTextEvent = std::function<void(TAIMClient* Sender, const std::string& Text)>;
  using TMessageEvent =
      std::function<void(TAIMClient* Sender, const std::string& Text, const std::string& Header)>;
  using TRingEvent = std::function<void(TAIMClient* Sender, const std::string& Addr,
                                        const std::string& Name, bool& Accept)>;
  using TSwitchboardEvent = std::function<void(TAIMClient* Sender, TAIMSwitchboard* Switchboard)>;

  // The dispatch server where a sign-in starts, and what the client says it is.
  static constexpr const char* kDefaultHost = "messenger.hotmail.com";
  static constexpr const char* kProductId = "msmsgs@msnmsgr.com";
  static constexpr const char* kClientKey = "K6D3H8B2M5T9F4X7";

  explicit TAIMClient(QObject* Owner = nullptr);
  ~TAIMClient() override;

  bool Active() const { return active_.load(); }
  void SetActive(bool Value);
  std::atomic<bool> BatchMode{false};
  bool AutoOnline = false;
  std::string Host = kDefaultHost;
  int Port = 1863;
  std::string LoginHost;
  std::string Login;
  std::string Password;  // for the application's ticket handler only
  const std::string& Challenge() const { return challenge_; }
  const std::string& Ticket() const { return ticket_; }
  const std::string& UserName() const { return userName_; }
  const std::string& ScreenName() const { return screenName_; }
  const std::string& ConnectedHost() const { return connectedHost_; }
  int ConnectedPort() const { return connectedPort_; }
  int LastError() const { return lastError_; }
  const std::string& LastErrorText() const { return lastErrorText_; }
  // Milliseconds a sign-in may take (0: 60 s); also the socket's time-outs.
  int Timeout = 0;
  int CacheVersion = 0;
  const TAStringList& UserProfile() const { return userProfile_; }
  TAIMClientContactList& Contacts() { return contacts_; }
  const TAStringList& PhoneNumbers() const { return phoneNumbers_; }
  const TAStringList& Groups() const { return groups_; }
  TAIMSwitchboardList& Switchboards() { return switchboards_; }
  TAIMClientPresence Presence() const { return presence_.load(); }
  void SetPresence(TAIMClientPresence Value);
  TAIMClientIdSet Identification;
  TAIMClientOptions Options;
  TARunningMode Mode = rmThreadBlocking;

  void SendCommand(const std::string& Command, const std::string& Parameters, bool WithTrId,
                   bool Terminate);
  static std::string UrlDecode(const std::string& Text);
  static std::string UrlEncode(const std::string& Text);
  static int ClientId(const TAIMClientIdSet& Set);
  static TAIMClientIdSet ClientIdSet(int Value);
  void SetError(int Code, const std::string& Text);

  // Requests whose replies the client handles: the contact list, renaming, list and group
  // changes, privacy, phone numbers, and a chat with a contact.
  void SynchronizeContacts();
  void Rename(const std::string& NewScreenName);
  void AddContact(const std::string& List, const std::string& Address, const std::string& Name,
                  int Group = -1);
  void RemoveContact(const std::string& List, const std::string& Address, int Group = -1);
  void AddGroup(const std::string& Name);
  void RemoveGroup(int Group);
  void RenameGroup(int Group, const std::string& Name);
  void SetAddToListPrompt(bool Prompt);                                     // GTC
  void SetAllowUnlisted(bool Allow);                                        // BLP
  void SetPhoneNumber(const std::string& Type, const std::string& Number);  // PRP
  void OpenChat(const std::string& Address);  // XFR SB, then the contact is called

  TNotifyEvent OnConnecting, OnConnect, OnDisconnect, OnPresenceChanged, OnProfileChanged,
      OnOptionsChanged, OnContactsChanged, OnSwitchboardConnecting, OnSwitchboardConnect,
      OnSwitchboardDisconnect;
  TDebugEvent OnDebug;
  TErrorEvent OnError;
  TTicketEvent OnGetTicket;
  TDigestEvent OnGetMD5Digest;
  TServerMessageEvent OnServerMessage;
  TPhoneEvent OnPhoneNumberChanged;
  TInitialEMailEvent OnInitialEMail;
  TEMailEvent OnEMail;
  TMailboxEvent OnMailboxActivity;
  TTextEvent OnSystemMessage;
  TMessageEvent OnMessage;
  TRingEvent OnRing;
  TSwitchboardEvent OnOpenSwitchboard;

 private:
  void SocketConnect();
  void SocketDisconnect();
  void SocketRead();
  void SocketError(int Code, const std::string& Text);
  void SignOut();
  void ProtocolError();
  // Sends or queues one line; DebugParameters stand for Parameters in OnDebug.
  void Send(const std::string& Command, const std::string& Parameters, bool WithTrId,
            bool Terminate, const std::string* DebugParameters);
  void BatchStep();
  // False when the line's payload is not all there yet.
  bool TakeLine();
  void HandleLine(const std::string& Line, const std::string& Payload);
  void SignInReply(const std::string& Command, const std::string& Parameters);
  void Redirect(const std::string& Target);
  void CommandAfterSignIn(const std::string& Command, const std::string& Parameters,
                          const std::string& Payload);
  void ServerMessage(const std::string& Payload);
  void Chat(const std::string& Command, const std::string& Parameters);
  bool ContactCommand(const std::string& Command, const std::string& Parameters);
  void KeepAliveTick();
  void StartTimer(bool on);

  std::atomic<bool> active_{false};
  std::atomic<int> state_{0};
  std::atomic<TAIMClientPresence> presence_{icpOffline};
  std::string challenge_, ticket_, userName_, screenName_, connectedHost_;
  int connectedPort_ = 0;
  int lastError_ = 0;
  std::string lastErrorText_;
  TAStringList userProfile_, phoneNumbers_, groups_;
  TAIMValueIndex phoneIndex_, groupIndex_;
  std::vector<std::string> batch_;
  std::recursive_mutex sendLock_;
  int trId_ = 1;
  std::atomic<int> keepAlive_{50};
  std::string buffer_;
  size_t taken_ = 0;  // the bytes of buffer_ the current read has taken
  int contactsExpected_ = 0, groupsExpected_ = 0;
  std::string pendingInvitee_;
  TAIMClientContactList contacts_;
  QTimer* timer_;
  QTimer* signInTimer_;
  TAIMSwitchboardList switchboards_;
  TAClientSocket socket_;  // last: destroyed, with its worker, first
};
