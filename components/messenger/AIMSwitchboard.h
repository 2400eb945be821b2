#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "components/messenger/detail/FrameReader.h"
#include "components/socket/AClientSocket.h"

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
  // One whole frame from the server: its line and, for MSG, its payload.
  void HandleLine(const std::string& line, const std::string& payload);
  void Send(const std::string& line, const std::string& debugLine);

  std::string host_, login_, screenName_, auth_, callId_, invitee_;
  int port_;
  std::mutex sendLock_;
  int trId_ = 1;
  imtext::FrameReader frames_;
  TAClientSocket socket_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::function<void(TAIMSwitchboard*)> onTerminate_;
  std::thread thread_;
};
