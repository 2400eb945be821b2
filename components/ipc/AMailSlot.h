#pragma once
// Mailslots: short one-way messages to a named slot. A server owns the slot SlotName and a
// reader thread that hands every message, with the sender's computer and user name, to
// OnMessage; a client writes messages into the slot SlotName of the computer TargetName.
//
// A slot is a Unix datagram socket in the runtime folder's "mailslot/", named after the
// slot (case-insensitive, as the platform's slot names are). Only this computer's slots
// can be reached. A server takes messages only from root and its own user (the kernel's
// credentials of each datagram, not what the message claims) and only up to
// kMaxMailSlotMessage bytes; a client writes only into a slot owned by root or its own user.
//
// Failures: an operation that fails answers false, records LastError and LastErrorText and
// fires OnError; nothing is thrown.
#include <QObject>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "components/ipc/AMailSlotThread.h"

enum TAMailSlotMode : uint8_t { msmClient = 0, msmServer = 1 };

// Largest message a slot takes, the sender's names and separators included.
inline constexpr std::size_t kMaxMailSlotMessage = 64 * 1024;

class TAMailSlot : public QObject {
 public:
  using TNotifyEvent = std::function<void(TAMailSlot* Sender)>;
  using TMessageEvent =
      std::function<void(TAMailSlot* Sender, const std::string& Message,
                         const std::string& ComputerName, const std::string& UserName)>;
  using TErrorEvent =
      std::function<void(TAMailSlot* Sender, int ErrorCode, const std::string& ErrorText)>;

  explicit TAMailSlot(QObject* Owner = nullptr);
  ~TAMailSlot() override;

  TAMailSlotMode Mode = msmClient;
  std::string SlotName;
  std::string TargetName = ".";
  const std::string& ComputerName() const { return computerName_; }
  const std::string& UserName() const { return userName_; }
  int Handle() const { return handle_; }
  int GetHandle() const { return handle_; }
  // The system's code and text of the last failed Open or Write; 0 and empty after success.
  int LastError() const { return lastError_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

  // Server: creates the slot SlotName and starts the reader. Client: opens the slot SlotName
  // of TargetName for writing. Fires OnOpen; false (with OnError) when it fails.
  [[nodiscard]] bool Open();
  // Client: writes one message into the opened slot; false (with OnError) when it fails.
  [[nodiscard]] bool Write(const std::string& Message);
  // Ends the reader (server), closes the slot and fires OnClose; nothing when closed.
  bool Close();

  // The socket file of a slot on this computer; empty for an empty name.
  static std::string SlotPath(const std::string& Name);

  TMessageEvent OnMessage;
  TNotifyEvent OnOpen, OnClose;
  TErrorEvent OnError;

 private:
  friend class TAMailSlotThread;
  bool Fail(int code);
  bool OpenServer(const std::string& path);
  bool OpenClient(const std::string& path);
  // From the reader thread: a checked message, delivered on the component's thread.
  void Deliver(const std::string& text, const std::string& computer, const std::string& user);

  std::string computerName_, userName_;
  int handle_ = 0;
  int lockFd_ = -1;
  std::string socketPath_;
  int lastError_ = 0;
  std::string lastErrorText_;
  std::unique_ptr<TAMailSlotThread> thread_;
  // Bumped at every close: a message queued for an earlier opening is dropped.
  std::shared_ptr<std::atomic<unsigned>> generation_ = std::make_shared<std::atomic<unsigned>>(0);
};
