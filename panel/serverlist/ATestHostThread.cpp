/*
 * Tests one time server on a thread of its own: Execute points a TATimeClient at the host and
 * protocol and runs the query, and the client's callbacks become notices for the receiver. Connect
 * and disconnect notices go out only before the single report, success or error. A query that ends
 * with no report is reported as an error.
 */
#include "panel/serverlist/ATestHostThread.h"

#include "components/language/AStringTable.h"
#include "settings/TimeClientProtocol.h"

TATestHostThread::TATestHostThread(int index, int protocol, const QString& host, QObject* receiver,
                                   const TAStringTable* texts)
    : FHost(host),
      FIndex(index),
      FProtocol(protocol),
      FTimeClient(std::make_unique<TATimeClient>()),
      receiver_(receiver),
      texts_(texts) {
  // UDP queries leave from any local port, so tests never need a privileged one.
  FTimeClient->SetForcePort(false);
  FTimeClient->OnConnect = [this](TATimeClient*) { ClientConnect(); };
  FTimeClient->OnDisconnect = [this](TATimeClient*) { ClientDisconnect(); };
  FTimeClient->OnTime = [this](TATimeClient*) { ClientTime(); };
  FTimeClient->OnError = [this](TATimeClient*) { ClientError(); };
  // Deleted later through the event loop; the destructor's wait holds it until run returns.
  connect(this, &QThread::finished, this, &QObject::deleteLater);
}

TATestHostThread::~TATestHostThread() {
  wait();
}

void TATestHostThread::Resume() {
  start();
}

void TATestHostThread::Abort() {
  FTimeClient->Abort();
}

TATimeProtocol TATestHostThread::ClientProtocol(int protocolIndex) {
  return TimeClientProtocol(protocolIndex);
}

// Any status not listed here falls to the unknown-error key.
const char* TATestHostThread::ErrorKey(TAErrorStatus status) {
  switch (status) {
    case esSocketError:
      return "TEST_ERROR_SOCKET";
    case esInvalidHost:
      return "TEST_ERROR_UNKNOWNHOST";
    case esConnectFailed:
      return "TEST_ERROR_NOANSWER";
    case esTimeout:
      return "TEST_ERROR_TIMEOUT";
    case esInvalidFormat:
      return "TEST_ERROR_FORMAT";
    default:
      return "TEST_ERROR_UNKNOWN";
  }
}

void TATestHostThread::run() {
  Execute();
}

void TATestHostThread::Execute() {
  FTimeClient->SetHost(FHost.toStdString());
  FTimeClient->SetProtocol(ClientProtocol(FProtocol));
  FStartTicks = platform::tickCount();
  FTimeClient->GetTime();
  // Every test reports once: the form counts the tests still out by their reports.
  if (!reported_) ClientError();
}

void TATestHostThread::handOver(std::function<void()> call) {
  if (!receiver_) return;
  // Queued, the call runs in the receiver's event loop; without a receiver every notice is
  // dropped.
  QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
}

void TATestHostThread::ClientConnect() {
  if (reported_ || !OnConnect) return;
  // Handler and index are copied into the call, so it runs unaffected by later changes to
  // OnConnect.
  handOver([event = OnConnect, self = this, index = FIndex] { event(self, index); });
}

void TATestHostThread::ClientDisconnect() {
  if (reported_ || !OnDisconnect) return;
  handOver([event = OnDisconnect, self = this, index = FIndex] { event(self, index); });
}

void TATestHostThread::ClientTime() {
  if (reported_) return;
  // Marked before the handler check, so a test without OnSuccess still never falls into Execute's
  // error report.
  reported_ = true;
  const int duration = int(platform::tickDiff(FStartTicks, platform::tickCount()));
  const platform::TDateTime time = FTimeClient->LocalTime();
  if (!OnSuccess) return;
  handOver([event = OnSuccess, self = this, index = FIndex, time, duration] {
    event(self, index, time, duration);
  });
}

void TATestHostThread::ClientError() {
  if (reported_) return;
  reported_ = true;
  // Only the literal key and the table pointer travel; the text is looked up when the call runs,
  // and it is empty when there is no table.
  const char* key = ErrorKey(FTimeClient->ErrorStatus());
  if (!OnError) return;
  handOver([event = OnError, self = this, index = FIndex, key, texts = texts_] {
    event(self, index, texts ? texts->Values(QString::fromLatin1(key)) : QString());
  });
}
