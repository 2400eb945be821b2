#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/socket/AServerClientSocket.h"
#include "components/socket/AServerClientThread.h"
#include "components/socket/AServerDatagramSocket.h"
#include "components/socket/ASocket.h"
#include "components/socket/ASocketThread.h"

class QObject;

// A stream or datagram server on one port: it listens, accepts and serves its connections
// (a thread each in thread-blocking mode), offers datagrams, closes idle connections, and
// wakes and joins every worker before it releases its port.
class TAServerSocket : public TASocket {
 public:
  using TNotifyEvent = std::function<void(TAServerSocket* Sender)>;
  using TDatagramEvent =
      std::function<void(TAServerSocket* Sender, TAServerDatagramSocket* Client)>;
  using TClientEvent = std::function<void(TAServerSocket* Sender, TAServerClientSocket* Client)>;
  using TAcceptExEvent =
      std::function<void(TAServerSocket* Sender, TAServerClientSocket* Client, bool& Accept)>;
  using TThreadEvent = std::function<void(TAServerSocket* Sender, TAServerClientThread* Thread)>;
  using TServerErrorEvent =
      std::function<void(TAServerSocket* Sender, TASocketError Error, int ErrorCode,
                         const std::string& ErrorText, TAServerClientSocket* Client)>;

  TAServerSocket();
  ~TAServerSocket() override;

  // Active and still holding its socket: false also for a server that a failure of its
  // worker closed (it stays Active until it is switched off, and serves no one).
  bool Serving() const { return Active() && RawHandle() >= 0; }

  // true opens, false closes; a close wakes and joins every worker thread before the port
  // is released.
  void SetActive(bool value) override;
  int AutoClose() const { return autoClose_; }
  void SetAutoClose(int seconds) { autoClose_ = seconds; }
  // Most connections served at once; a connection beyond it is closed as soon as it is
  // accepted. 0: no limit.
  int MaxClients() const { return maxClients_; }
  void SetMaxClients(int n) { maxClients_ = n; }
  // The receive buffer of a datagram server's socket in bytes, beyond the system's usual
  // limit where the process may (as root): a burst of requests waits there instead of being
  // dropped while the handler is busy. 0 (the default): the system's. Taken at the next open.
  int ReceiveBuffer() const { return receiveBuffer_; }
  void SetReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }
  int NumClients();
  int NumThreads();
  // The connection at Index, nullptr when Index is out of range.
  TAServerClientSocket* Clients(int Index);

  void Open();
  void Close();

  TNotifyEvent OnListen;
  TDatagramEvent OnDatagram;
  TAcceptExEvent OnAcceptEx;
  TClientEvent OnAccept, OnClientConnect, OnClientDisconnect, OnClientRead, OnClientWrite,
      OnAutoClose;
  TThreadEvent OnThreadStart, OnThreadEnd;
  TServerErrorEvent OnError;

 private:
  friend class TAServerClientSocket;
  friend class TAServerClientThread;
  friend class TAServerListenThread;
  friend class TAServerDatagramThread;
  friend class TAServerDatagramSocket;
  friend class TASocketThread;

  void DoError(TASocketError Error, TAServerClientSocket* Client);
  void ListenStarted();
  // Lists the connection and serves it (in thread-blocking mode on a thread of its own); false,
  // with nothing listed, when no thread could be made for it.
  bool AddClient(std::shared_ptr<TAServerClientSocket> connection);
  void ClientConnected(TAServerClientSocket* connection);
  void ClientRead(TAServerClientSocket* connection);
  void ClientWrite(TAServerClientSocket* connection);
  void ClientDisconnected(TAServerClientSocket* connection);
  void ClientError(TAServerClientSocket* connection, TASocketError kind, int code);
  void RemoveClient(TAServerClientSocket* connection);
  void ClearClients();
  TAServerClientThread* FindThread(TAServerClientSocket* connection);
  void RemoveThread(TAServerClientThread* thread);
  void ClearThreads();
  // Offers one datagram (waiting on the socket, or already taken) to OnDatagram; false
  // when no handler read it.
  bool DatagramReceived(const TAServerDatagramSocket::TDatagram* taken = nullptr);
  void ThreadError(TASocketThread* worker);
  // Reports the worker's error without ending anything (a passing shortage).
  void ThreadWarning(TASocketThread* worker);
  void AutoCloseTimer();
  void ThreadEnded(TASocketThread* thread, const std::string& topic, std::exception_ptr e);
  // Reports a failed open and closes what it opened; false.
  bool FailOpen(TASocketError kind, int code);
  // The phases of Open. The new socket bound to its endpoint, with its options, and the wake
  // latch made; false, reported and closed, when one fails.
  bool BindSocket(int fd);
  // A datagram server: its receive buffer, idle timer and worker.
  void StartDatagrams(int fd);
  // A stream server in thread-blocking mode: the idle timer and the listen thread.
  void StartListenThread(int fd);
  // In non-blocking mode: the application's event loop watches for connections.
  void WatchListening(int fd);
  // In blocking mode: the one connection is accepted in the caller's thread.
  void AcceptBlocking(int fd);
  // Starts a worker and keeps it until it is joined; false (LastError set) when the system
  // could not make its thread.
  [[nodiscard]] bool StartWorker(std::shared_ptr<TASocketThread> worker);
  // Joins the workers that have ended (all of them with everything set), except the caller.
  void JoinWorkers(bool everything);
  void StartTimer();
  // The timer that closes idle connections, where they close after AutoClose seconds; false
  // (LastError set) when the system could not make its thread.
  [[nodiscard]] bool StartIdleTimer();
  void StopTimer();
  void AcceptNonBlocking();
  // The closing latch the workers poll beside their socket; -1 while closed.
  int WakeHandle() const { return wakeFd_.load(); }

  int autoClose_ = 0;
  int maxClients_ = 0;
  int receiveBuffer_ = 0;
  std::atomic<int> wakeFd_{-1};
  std::atomic<bool> closeRequested_{false};
  std::recursive_mutex listLock_;
  std::vector<std::shared_ptr<TAServerClientSocket>> clients_;
  std::vector<std::shared_ptr<TAServerClientThread>> threads_;
  std::mutex workersLock_;
  std::vector<std::shared_ptr<TASocketThread>> workers_;
  std::shared_ptr<TASocketThread> listenThread_;
  // The AutoClose timer runs on its own thread while the server listens.
  std::thread timer_;
  std::mutex timerLock_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
  std::unique_ptr<QObject> notifier_;
};
