#pragma once
// The sockets and threads of a time server on UDP (SNTP, Time, Daytime): one port, requests
// taken and answered in batches. Each worker thread has a socket of its own on the port
// (SO_REUSEPORT: the datagrams of one sender address and port all go to one of them, the
// senders spread over all, and no socket of anyone else who joins the port later ever gets
// one), reads up to a batch of datagrams with one call, each with the time the kernel stamped
// on its arrival, hands the batch to OnBatch, sends the replies it filled in with one call (each
// from the local address its request came to) and then hands the batch to OnSent.
// A worker that falls behind gets help: the others take batches from its socket too until it
// has caught up. A datagram sent to a broadcast or multicast address reaches every socket of
// the port; only the copy of the first socket counts as a request, so it gets one reply, not
// one from each socket.
//
// What a datagram means and what the reply says is the business of OnBatch (the time
// servers); this module only moves bytes.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One batch of datagrams that a worker took from its socket, and the replies to them.
struct TKelvaneUdpBatch {
  static constexpr int Size = 32;
  // Bytes kept of each datagram: an SNTP request with a key or extension fields still fits
  // its first 48; what is longer is cut (Length tells how much was kept).
  static constexpr int Slot = 256;
  // Room for a reply: 48 bytes of SNTP, 4 of Time, a Daytime line.
  static constexpr int ReplyRoom = 64;

  struct Item {
    const unsigned char* Data = nullptr;
    int Length = 0;
    sockaddr_in Sender{};
    // The local address the datagram came to (for one sent to a broadcast or multicast
    // address, the one of ours the kernel would answer from); 0.0.0.0 when the kernel did not
    // say. The reply leaves from it: a client that asked one of the machine's addresses takes
    // an answer only from that address.
    in_addr Local{};
    // The kernel's stamp of the arrival on the machine's clock (CLOCK_REALTIME), in
    // nanoseconds since 1970; 0 when the kernel gave none.
    int64_t ArrivalNs = 0;
    // Sent to a broadcast or multicast address, and taken from a socket that does not answer
    // those: every socket of the port gets a copy of such a datagram, and one of them, the
    // first, answers it.
    bool Copy = false;
    // Filled in by OnBatch: ReplyLength bytes of Reply go to Sender when Answer is set.
    unsigned char Reply[ReplyRoom];
    int ReplyLength = 0;
    bool Answer = false;
  };
  int Count = 0;
  // Taken by the socket that only listens for broadcasts: nothing in it is answered.
  bool ListenOnly = false;
  Item Items[Size];
};

class TKelvaneUdpServer {
 public:
  using TNotifyEvent = std::function<void(TKelvaneUdpServer* Sender)>;
  using TErrorEvent =
      std::function<void(TKelvaneUdpServer* Sender, int ErrorCode, const std::string& ErrorText)>;
  using TBatchEvent = std::function<void(TKelvaneUdpServer* Sender, TKelvaneUdpBatch& Batch)>;

  TKelvaneUdpServer() = default;
  ~TKelvaneUdpServer();  // closed, every worker joined
  TKelvaneUdpServer(const TKelvaneUdpServer&) = delete;
  TKelvaneUdpServer& operator=(const TKelvaneUdpServer&) = delete;

  // true binds the sockets and starts the workers (OnListen, or OnError and Active stays
  // false); false stops and joins the workers, then releases the port. Not to be called from
  // OnBatch.
  void SetActive(bool Value);
  bool Active() const { return active_.load(); }
  int Port() const { return port_; }
  void SetPort(int Port) { port_ = Port; }
  // The local address to bind to; empty: all addresses. Taken at the next activation.
  const std::string& UseIp() const { return useIp_; }
  void SetUseIp(const std::string& Address) { useIp_ = Address; }
  // Whether the port also takes broadcasts for this computer (the SNTP server while the client
  // listens for them): the sockets join the group 224.0.1.1, and bound to one address (where
  // neither the group nor 255.255.255.255 would reach them) one more socket on all addresses takes
  // them. Taken at the next activation.
  bool ListenBroadcasts() const { return listen_; }
  void SetListenBroadcasts(bool Value) { listen_ = Value; }
  // Whether the port opens that socket alone, and no server: the server's own address is none
  // of this machine's yet, and until a link has it the port still hears the broadcasts
  // (ListenBroadcasts set). Taken at the next activation; OnListen is not called.
  bool ListenOnly() const { return listenOnly_; }
  void SetListenOnly(bool Value) { listenOnly_ = Value; }
  // Whether the socket on all addresses that hears broadcasts for a server bound to one
  // address is missing: another program had the port there at the activation.
  bool ListenerMissing() const { return listenerMissing_; }
  // Tries to open that socket again; true once the port hears broadcasts. Not to be called
  // from OnBatch.
  bool RetryListener();
  // Worker threads; 0 (the default): DefaultWorkers().
  int Workers() const { return workers_; }
  void SetWorkers(int Count) { workers_ = Count; }
  // The errno of the last failure.
  int LastError() const { return lastError_.load(); }
  // Workers that run now.
  int RunningWorkers() const;

  // Half of the cores this process may run on, at least 1 and at most 4: the other half is
  // left to the clients on the same machine and the rest of the system.
  static int DefaultWorkers();
  // The receive buffer of each socket: big enough to hold the requests of one busy client
  // for a good part of a second, while the one worker that serves it waits for a processor
  // (about 40,000 datagrams on loopback, where each takes some 800 bytes of the buffer).
  static constexpr int ReceiveBufferBytes = 16 << 20;

  TNotifyEvent OnListen;
  TErrorEvent OnError;
  TBatchEvent OnBatch;
  // The same batch once its replies went (never for the socket that only listens): the place
  // for what is done about them that their senders need not wait for, the log above all. A
  // reply that carries the time it left must leave right after it was stamped.
  TBatchEvent OnSent;
  // What keeps broadcasts from this port (the group could not be joined, the socket on all
  // addresses could not be had), once at each activation.
  std::function<void(TKelvaneUdpServer* Sender, const std::string& Text)> OnListenProblem;

 private:
  void Open();
  void Close();
  void Fail(int code);
  // Joins the port to the group, through a socket on all addresses of its own when the
  // workers' sockets are bound to one (Apart); the text of what keeps broadcasts out, empty
  // when nothing does.
  std::string OpenListener(bool Apart);
  // A worker's buffers for one batch, on its own stack.
  struct Receiver;
  void Run(int self);
  // A batch from fd, without waiting: its size, or -1 with errno.
  int Take(Receiver& r, int fd, bool listener) const;
  // Hands the batch to OnBatch; unless the socket only listens, sends its replies and hands
  // it to OnSent.
  void Serve(int fd, TKelvaneUdpBatch& batch, bool listener);
  // Says whether the worker (its bit mine) is behind by the batch it just took, and wakes the
  // others to help when it has just fallen behind.
  void NoteBacklog(uint64_t mine, bool behind);
  // Serves one batch of the next worker that is behind after the one helped last; false
  // when none is.
  bool HelpOthers(Receiver& r, uint64_t mine, int& helped);
  // Waits (a second at most) for a datagram at the socket or a call for help.
  void WaitForWork(int own);
  void Send(int fd, TKelvaneUdpBatch& batch);

  int port_ = 0;
  int workers_ = 0;
  std::string useIp_;
  bool listen_ = false;
  bool listenOnly_ = false;
  bool listenerMissing_ = false;
  // The first `serving_` of sockets_ serve the port; a socket after them only listens.
  size_t serving_ = 0;
  std::atomic<bool> active_{false};
  std::atomic<int> lastError_{0};
  std::vector<int> sockets_;
  std::atomic<bool> stopping_{false};
  // A bit for each worker that is behind (by its index in sockets_), and what wakes the
  // waiting workers to help it.
  std::atomic<uint64_t> behind_{0};
  int wake_ = -1;
  std::vector<std::thread> threads_;
};
