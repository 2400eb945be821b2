// The question side of the DNS component: header, question encoding and the query's life
// on the client socket. The answer side is in ADnsResponse.cpp.
#include "components/lookup/ADnsQuery.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/datetime.h"
#include "platform/texttrim.h"

namespace {

constexpr std::array<uint16_t, 26> kTypeCodes = {
    255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 21, 27, 29, 20, 28, 34, 18};

// An identifier nobody off the path can guess: a forged answer has to match it.
uint16_t RandomId() {
  uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) == static_cast<ssize_t>(sizeof id)) return id;
  static thread_local std::mt19937 fallback{std::random_device{}()};
  return static_cast<uint16_t>(fallback());
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The dotted IPv4 address of an inverse query's record data.
bool DottedAddress(const std::string& text, uint8_t out[4]) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  out[0] = static_cast<uint8_t>(a);
  out[1] = static_cast<uint8_t>(b);
  out[2] = static_cast<uint8_t>(c);
  out[3] = static_cast<uint8_t>(d);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TADnsHeader

TADnsHeader::TADnsHeader() {
  Clear();
}
TADnsHeader::~TADnsHeader() = default;

void TADnsHeader::Clear() {
  Id = RandomId();
  NumQuestions = NumAnswers = NumRecords = NumAdditionals = 0;
  Inverse = Answer = AuthAnswer = Truncation = RecDesired = RecAvail = false;
  ResponseCode = drcNoError;
}

uint16_t TADnsHeader::TypeToCode(TADnsQueryType Type) {
  return Type < kTypeCodes.size() ? kTypeCodes[Type] : 255;
}

TADnsQueryType TADnsHeader::CodeToType(uint16_t Code) {
  for (size_t i = 0; i < kTypeCodes.size(); ++i)
    if (kTypeCodes[i] == Code) return static_cast<TADnsQueryType>(i);
  return dqtAll;
}

uint16_t TADnsHeader::ClassToCode(TADnsClassType Class) {
  switch (Class) {
    case dctInternet:
      return 1;
    case dctCsNet:
      return 2;
    default:
      return 255;
  }
}

TADnsClassType TADnsHeader::CodeToClass(uint16_t Code) {
  if (Code == 1) return dctInternet;
  if (Code == 2) return dctCsNet;
  return dctAny;
}

int TADnsHeader::EncodeName(const std::string& Name, uint8_t* Buffer, size_t Size) {
  if (Size < Name.size() + 1) return -1;
  size_t lengthAt = 0, out = 1;
  unsigned count = 0;
  for (char ch : Name) {
    if (ch == '.' || ch == '\0') {
      Buffer[lengthAt] = static_cast<uint8_t>(count);
      lengthAt = out++;
      count = 0;
    } else {
      Buffer[out++] = static_cast<uint8_t>(ch);
      ++count;
    }
  }
  Buffer[lengthAt] = static_cast<uint8_t>(count);
  return static_cast<int>(out);
}

// ---------------------------------------------------------------------------------------
// TADnsQuestion

TADnsQuestion::TADnsQuestion() {
  Clear();
}
TADnsQuestion::~TADnsQuestion() = default;

void TADnsQuestion::Clear() {
  TADnsHeader::Clear();
  NumQuestions = 1;
  Name.clear();
  Type = dqtAll;
  Class = dctAny;
}

// An inverse query (RFC 1035 section 6.4) carries one complete resource record instead of
// a question: the root as owner, TTL 0, and as data the address asked about (for an A
// record and a dotted address) or else the name.
size_t TADnsQuestion::EncodedLength() const {
  size_t n = 12 + Name.size() + 1 + 1 + 4;
  if (Inverse) {
    uint8_t a[4];
    n = 12 + 1 + 4 + 6 + ((Type == dqtAddress && DottedAddress(Name, a)) ? 4 : Name.size() + 2);
  }
  return n;
}

int TADnsQuestion::Encode(uint8_t* Buffer, size_t Size) const {
  const size_t need = EncodedLength();
  if (Size < need) return -1;
  std::memset(Buffer, 0, need);
  Put16(Buffer, Id);
  uint16_t flags = 0;
  if (RecDesired) flags |= 0x0100;
  if (Inverse) flags |= 0x0800;
  Put16(Buffer + 2, flags);
  Put16(Buffer + 4, Inverse ? 0 : 1);
  Put16(Buffer + 6, Inverse ? 1 : 0);
  size_t p = 12;
  if (!Inverse) {
    p += static_cast<size_t>(EncodeName(Name, Buffer + p, Size - p));
    Buffer[p++] = 0;
    Put16(Buffer + p, TypeToCode(Type));
    Put16(Buffer + p + 2, ClassToCode(Class));
    return static_cast<int>(p + 4);
  }
  Buffer[p++] = 0;  // the root as owner
  Put16(Buffer + p, TypeToCode(Type));
  Put16(Buffer + p + 2, ClassToCode(Class));
  p += 4 + 4;  // TTL 0
  uint8_t a[4];
  if (Type == dqtAddress && DottedAddress(Name, a)) {
    Put16(Buffer + p, 4);
    std::memcpy(Buffer + p + 2, a, 4);
    return static_cast<int>(p + 6);
  }
  Put16(Buffer + p, static_cast<uint16_t>(Name.size() + 2));
  p += 2;
  p += static_cast<size_t>(EncodeName(Name, Buffer + p, Size - p));
  Buffer[p++] = 0;
  return static_cast<int>(p);
}

// ---------------------------------------------------------------------------------------
// TADnsQuery

TADnsQuery::TADnsQuery(QObject* Owner) : QObject(Owner) {
  socket_.SetPort(53);
  socket_.SetType(stDatagram);
  socket_.SetMode(rmThreadBlocking);
  socket_.OnConnect = [this](TAClientSocket* s) { SocketConnect(s); };
  socket_.OnDisconnect = [this](TAClientSocket* s) { SocketDisconnect(s); };
  socket_.OnRead = [this](TAClientSocket* s) { SocketRead(s); };
  socket_.OnWrite = [this](TAClientSocket* s) { SocketWrite(s); };
  socket_.OnError = [this](TASocket* s, TASocketError e, int c, const std::string& t) {
    SocketError(s, e, c, t);
  };
}

// The socket is the last member, so it goes first: its destructor joins the worker before
// the question and the response that the worker touches go.
TADnsQuery::~TADnsQuery() = default;

void TADnsQuery::SetActive(bool Value) {
  if (Value == active_.load()) return;
  if (!Value) {
    Deactivate();
    return;
  }
  socket_.SetTimeout(Timeout);
  socket_.SetPort(Port);
  errorCode_ = seNoError;
  socket_.SetAddress(Address);
  socket_.SetHost(Host);
  active_ = true;
  sent_ = false;
  // A server name that is not found ends the query before SetActive returns; the socket's
  // worker would report it later on its own thread.
  if (!socket_.Resolve()) return;
  socket_.Open();
  if (active_.load() && socket_.Handle() == 0 && socket_.LastError() == 0) {
    // A port that names no service fails without a system code; say so rather than stay
    // active with nothing open.
    SocketError(&socket_, seInvalidService, EINVAL, SocketErrorText(EINVAL));
  }
}

void TADnsQuery::Deactivate() {
  if (!active_.load()) return;
  socket_.Close();
  active_ = false;
}

void TADnsQuery::SocketConnect(TAClientSocket*) {
  if (OnOpen) OnOpen(this);
}

void TADnsQuery::SocketDisconnect(TAClientSocket*) {
  if (OnClose) OnClose(this);
}

void TADnsQuery::SocketWrite(TAClientSocket*) {
  if (sent_) {
    // The worker reports the socket writable in every pass: the moment to end a query the
    // server leaves unanswered.
    if (Timeout > 0 &&
        platform::tickDiff(sentAt_, platform::tickCount()) > static_cast<uint32_t>(Timeout))
      SocketError(&socket_, seReceiveFailed, ETIMEDOUT, SocketErrorText(ETIMEDOUT));
    return;
  }
  question_.Clear();
  question_.Name = platform::TrimBlanks(Query);
  question_.Type = Type;
  question_.Class = Class;
  question_.Inverse = Inverse;
  question_.RecDesired = Recursive;
  std::vector<uint8_t> buffer(question_.EncodedLength());
  int n = question_.Encode(buffer.data(), buffer.size());
  sentAt_ = platform::tickCount();
  sent_ = true;
  socket_.SendBuf(reinterpret_cast<const char*>(buffer.data()), n);
}

void TADnsQuery::SocketRead(TAClientSocket*) {
  std::vector<uint8_t> buffer(64000);
  int n =
      socket_.ReceiveBuf(reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()));
  if (n > 0) {
    // The answer is decoded before the query ends: whoever sees OnClose or Active() false
    // finds the response complete, and OnQuery follows the close at once.
    const bool answered = response_.Decode(question_.Id, buffer.data(), n);
    Deactivate();
    if (answered && OnQuery) OnQuery(this);
  }
  Deactivate();
}

void TADnsQuery::SocketError(TASocket*, TASocketError Error, int Code, const std::string& Text) {
  errorCode_ = Error;
  if (OnError) OnError(this, Error, Code, Text);
  Deactivate();
}
