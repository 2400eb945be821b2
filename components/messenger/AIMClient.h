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
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "components/messenger/AIMClientContactList.h"
#include "components/messenger/AIMProtocol.h"
#include "components/messenger/AIMSwitchboard.h"
#include "components/messenger/AIMSwitchboardList.h"
#include "components/messenger/AIMValueIndex.h"
#include "components/messenger/detail/FrameReader.h"
#include "components/socket/AClientSocket.h"
#include "platform/flatindex/flatindex.h"

class QTimer;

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
  void SendLine(const std::string& line);
  void BatchStep();
  void HandleLine(const std::string& Line, const std::string& Payload);
  void SignInReply(const std::string& Command, const std::string& Parameters);
  void Redirect(const std::string& Target);
  void CommandAfterSignIn(const std::string& Command, const std::string& Parameters,
                          const std::string& Payload);
  void ServerMessage(const std::string& Payload);
  void Chat(const std::string& Command, const std::string& Parameters);
  bool ContactCommand(const std::string& Command, const std::string& Parameters);
  // The handlers of the contact-list lines, one a command.
  void ContactPresence(const std::string& Parameters, int First);  // ILN, NLN: from word First
  void ContactOffline(const std::string& Parameters);              // FLN
  void ListVersion(const std::string& Parameters);                 // SYN
  void OptionReply(const std::string& Parameters, const char* Want,
                   TAIMClientOption Option);                 // GTC, BLP
  void PhoneNumberReply(const std::string& Parameters);      // PRP
  void ContactPhoneNumber(const std::string& Parameters);    // BPR
  void GroupLine(const std::string& Parameters);             // LSG
  void ContactLine(const std::string& Parameters);           // LST
  void ListChange(const std::string& Parameters, bool Add);  // ADD, REM
  void ContactsChanged();
  // A group or contact line of the list has come: the change is told when it was the last.
  void ListLineTaken();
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
  imtext::FrameReader frames_;
  int contactsExpected_ = 0, groupsExpected_ = 0;
  // The chats asked for and not yet given a server: the transaction of each XFR SB sent, and
  // whom to invite there. Only the server's answer to one of them opens a chat.
  std::map<int, std::string> pendingChats_;
  TAIMClientContactList contacts_;
  QTimer* timer_;
  QTimer* signInTimer_;
  TAIMSwitchboardList switchboards_;
  TAClientSocket socket_;  // last: destroyed, with its worker, first
};
