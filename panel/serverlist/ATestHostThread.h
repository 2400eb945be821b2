#pragma once
// One server test of the server list: one query of one server through a time client of its
// own, on a thread of its own. It never sets the clock and uses neither proxy nor local
// address.
#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>

#include "components/time/ATimeClient.h"
#include "platform/core/datetime.h"

class TAStringTable;

class TATestHostThread : public QThread {
  Q_OBJECT

 public:
  using TSuccessEvent = std::function<void(TATestHostThread* Sender, int Index,
                                           platform::TDateTime DateTime, int Duration)>;
  using TErrorEvent =
      std::function<void(TATestHostThread* Sender, int Index, const QString& Error)>;
  using TIndexEvent = std::function<void(TATestHostThread* Sender, int Index)>;

  // Made suspended: the creator assigns the events, then calls Resume. Every event is handed
  // over to the thread of `receiver` (the user-interface thread) and runs there; it is
  // dropped when receiver is gone by then. The error text is read from `texts` at that
  // hand-over. The thread object deletes itself once its query is done.
  TATestHostThread(int index, int protocol, const QString& host, QObject* receiver,
                   const TAStringTable* texts);
  ~TATestHostThread() override;

  void Resume();
  // Calls the query off at once, from the user-interface thread: the test ends within
  // moments and what it would still report goes to nobody who listens.
  void Abort();

  // Protocol index -> the time client's protocol.
  static TATimeProtocol ClientProtocol(int protocolIndex);
  // The string-table key of the error text for a time client's error status.
  static const char* ErrorKey(TAErrorStatus status);

  // DateTime is the server's time as local time; Duration the milliseconds from just before
  // the query (name resolution included) to the accepted answer.
  TSuccessEvent OnSuccess;
  TErrorEvent OnError;
  TIndexEvent OnConnect;
  TIndexEvent OnDisconnect;

 protected:
  void run() override;
  void Execute();

 private:
  void ClientConnect();
  void ClientDisconnect();
  void ClientTime();
  void ClientError();
  void handOver(std::function<void()> call);

  QString FHost;
  int FIndex;
  int FProtocol;
  uint32_t FStartTicks = 0;
  std::unique_ptr<TATimeClient> FTimeClient;
  QObject* receiver_;  // outlives the thread: the form waits for its tests when it goes
  const TAStringTable* texts_;
  bool reported_ = false;  // OnSuccess or OnError went out
};
