// Every reader of a mail server's bytes against recorded conversations cut at every byte
// boundary: the POP3 client's replies, listings and transfers; the SMTP client's and the
// SMTP sender's replies (one protocol core, two faces); plain and over TLS (STLS, STARTTLS).
// Each conversation is fed whole, one byte at a time and cut at each boundary, and the result
// (files stored, errors, events, commands sent) must be the same for every cut and what the
// RFCs make of the conversation. The POP3 transfer is also checked against a plain model of
// RFC 1939: every message with CR, LF, NUL and "." put at each position of its lines, through
// the decoder at every cut and through the client.
//
// make test walks a fixed sample of the cuts of each conversation (kSample of them, the
// first and the last among them); KV_EVERY_BOUNDARY=all (make every-boundary) walks them all.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "components/mail/ARfc822Message.h"
#include "components/mailtransport/APop3Client.h"
#include "components/mailtransport/ASmtpClient.h"
#include "components/mailtransport/ASmtpSender.h"
#include "components/mailtransport/detail/MessageCopy.h"
#include "components/mailtransport/detail/TransferDecoder.h"
#include "tests/components/mail/mail_fixtures.h"
#include "tests/components/mailtransport/client_trace.h"
#include "tests/components/mailtransport/conversation_server.h"
#include "tests/components/mailtransport/pop3_model.h"
#include "tests/harness/every_boundary.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"

namespace fs = std::filesystem;
using kvtest::ByteSplit;
using mailtest::Conversation;
using mailtest::ConversationServer;
using mailtest::Exchange;

void SetPop3TransferFolder(const std::string& Folder);
int FuzzPop3Transfer(const uint8_t* data, size_t size);

namespace {

// Cuts of each conversation that make test walks.
constexpr size_t kSample = 24;

// The result of one run as one text: what differs between two runs shows line by line.
std::string Lines(const std::string& title, const std::vector<std::string>& items) {
  std::string text = title + ":\n";
  for (const std::string& i : items) text += "  " + kvtest::Visible(i) + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------
// POP3

struct Pop3Trace : mailtest::ClientTrace {
  Pop3Trace() : ClientTrace("<--") {}
  std::vector<std::string> events;
  void Attach(TAPop3Client& c) {
    c.OnError = [this](TAPop3Client*, TAPop3ClientError e, const std::string& t) {
      Add([&] { errors.push_back(std::to_string(e) + " " + t); });
    };
    c.OnStat = [this](TAPop3Client*, int n, int s) {
      Add([&] { events.push_back("stat " + std::to_string(n) + " " + std::to_string(s)); });
    };
    c.OnList = [this](TAPop3Client*, int i, int s) {
      Add([&] { events.push_back("list " + std::to_string(i) + " " + std::to_string(s)); });
    };
    c.OnSuccess = [this](TAPop3Client*, int i, int s) {
      Add([&] { events.push_back("stored " + std::to_string(i) + " " + std::to_string(s)); });
    };
    c.OnDisconnect = [this](TAPop3Client*) { Add([&] { ++disconnects; }); };
  }
};

struct Pop3Row {
  const char* name;
  Conversation talk;
  // The client's settings and the operation it starts.
  std::function<void(TAPop3Client&)> setUp;
  std::function<bool(TAPop3Client&)> start;
  std::vector<std::string> stored, errors;
};

// The login the POP3 rows share: CAPA, USER and PASS after the greeting, each line ended as
// End says.
Conversation Pop3Login(const std::string& end = "\r\n", const std::string& capa = "") {
  Conversation c;
  c.greeting = "+OK ready <1.2@fake.test>" + end;
  c.exchanges = {{"CAPA", "+OK" + end + capa + "USER" + end + "UIDL" + end + "." + end}};
  if (!capa.empty()) {
    c.exchanges.push_back({"STLS", "+OK begin TLS" + end});
    c.tlsAfter = "STLS";
  }
  c.exchanges.push_back({"USER user", "+OK" + end});
  c.exchanges.push_back({"PASS pw", "+OK logged in" + end});
  return c;
}

Conversation Pop3(Conversation c, const std::vector<Exchange>& more) {
  c.exchanges.insert(c.exchanges.end(), more.begin(), more.end());
  return c;
}

// A message on a CRLF server whose lines hold a bare LF before "." (no line begins with it,
// so the server does not stuff it) and one line that does.
const std::string kBareLfDots = "Subject: a\r\n\r\nrow 1\n.\r\nabc\n.\r\n..dot\r\n";

// Fetching one message sent as Transfer (its end line included).
std::vector<Exchange> FetchOne(const std::string& transfer, const std::string& size = "64") {
  return {{"STAT", "+OK 1 " + size + "\r\n"},
          {"LIST 1", "+OK 1 " + size + "\r\n"},
          {"RETR 1", "+OK " + size + " octets\r\n" + transfer},
          {"DELE 1", "+OK\r\n"},
          {"QUIT", "+OK bye\r\n"}};
}

auto ReceiveAll = [](TAPop3Client& c) { return c.ReceiveAll(); };
auto Defaults = [](TAPop3Client&) {};

std::vector<Pop3Row> Pop3Rows() {
  const std::string message = "Subject: 1\r\n\r\none\r\n.\r\n";
  return {
      {"an end line only where a line begins",
       Pop3(Pop3Login(), FetchOne(kBareLfDots + ".\r\n")),
       Defaults,
       ReceiveAll,
       {"Subject: a\r\n\r\nrow 1\n.\r\nabc\n.\r\n.dot\r\n"},
       {}},
      {"a server whose lines end in a bare LF",
       Pop3(Pop3Login("\n"), {{"STAT", "+OK 1 30\n"},
                              {"LIST 1", "+OK 1 30\n"},
                              {"RETR 1", "+OK\nSubject: b\n\nx\r\n..dot\nend\n.\n"},
                              {"DELE 1", "+OK\n"},
                              {"QUIT", "+OK\n"}}),
       Defaults,
       ReceiveAll,
       {"Subject: b\r\n\r\nx\r\n.dot\r\nend\r\n"},
       {}},
      {"words after the numbers, a size of 0 and one above 2^40",
       Pop3(Pop3Login(), {{"STAT", "+OK 3 885 octets\r\n"},
                          {"LIST 1", "+OK 1 120 octets\r\n"},
                          {"RETR 1", "+OK\r\n" + message},
                          {"DELE 1", "+OK\r\n"},
                          {"LIST 2", "+OK 2 0\r\n"},
                          {"RETR 2", "+OK\r\n.\r\n"},
                          {"DELE 2", "+OK\r\n"},
                          {"LIST 3", "+OK 3 2199023255552\r\n"},
                          {"RETR 3", "+OK\r\n" + message},
                          {"DELE 3", "+OK\r\n"},
                          {"QUIT", "+OK\r\n"}}),
       Defaults,
       ReceiveAll,
       {"Subject: 1\r\n\r\none\r\n", "", "Subject: 1\r\n\r\none\r\n"},
       {}},
      {"a size that cannot be read, a message over the limit",
       Pop3(Pop3Login(), {{"STAT", "+OK 3 300\r\n"},
                          {"LIST 1", "+OK 1 lots\r\n"},
                          {"LIST 2", "+OK 2 5000 octets\r\n"},
                          {"LIST 3", "+OK 3 20\r\n"},
                          {"RETR 3", "+OK\r\n" + message},
                          {"DELE 3", "+OK\r\n"},
                          {"QUIT", "+OK\r\n"}}),
       [](TAPop3Client& c) { c.SetMaxMessageSize(100); },
       ReceiveAll,
       {"Subject: 1\r\n\r\none\r\n"},
       {"1 the server's reply to \"LIST 1\" cannot be read: +OK 1 lots",
        "7 Message 2 has 5000 octets, more than the limit of 100; it stays on the server"}},
      {"a total that cannot be read",
       Pop3(Pop3Login(), {{"STAT", "+OK many\r\n"}, {"QUIT", "+OK\r\n"}}),
       Defaults,
       ReceiveAll,
       {},
       {"1 the server's reply to \"STAT\" cannot be read: +OK many"}},
      {"a refused UIDL n is one message's fault",
       Pop3(Pop3Login(), {{"STAT", "+OK 3 60\r\n"},
                          {"UIDL 1", "+OK 1 id-1\r\n"},
                          {"LIST 1", "+OK 1 20\r\n"},
                          {"RETR 1", "+OK\r\n" + message},
                          {"DELE 1", "+OK\r\n"},
                          {"UIDL 2", "-ERR no such message\r\n"},
                          {"UIDL 3", "+OK 3 id-3\r\n"},
                          {"LIST 3", "+OK 3 20\r\n"},
                          {"RETR 3", "+OK\r\n" + message},
                          {"DELE 3", "+OK\r\n"},
                          {"QUIT", "+OK\r\n"}}),
       [](TAPop3Client& c) { c.SetUidlMode(true); },
       ReceiveAll,
       {"Subject: 1\r\nMessage-Id: id-1\r\n\r\none\r\n",
        "Subject: 1\r\nMessage-Id: id-3\r\n\r\none\r\n"},
       {"6 the server refused \"UIDL 2\": -ERR no such message"}},
      {"a folded Message-ID stays one field",
       Pop3(Pop3Login(),
            {{"STAT", "+OK 1 80\r\n"},
             {"UIDL 1", "+OK 1 id-1\r\n"},
             {"LIST 1", "+OK 1 80\r\n"},
             {"RETR 1",
              "+OK\r\nMessage-ID:\r\n <folded@fake.test>\r\nSubject: g\r\n\r\nbody\r\n.\r\n"},
             {"QUIT", "+OK\r\n"}}),
       [](TAPop3Client& c) {
         c.SetUidlMode(true);
         c.SetDeleteMode(false);
       },
       ReceiveAll,
       {"Message-Id: id-1\r\nSubject: g\r\n\r\nbody\r\n"},
       {}},
      {"a batch fetch by id stores the id",
       Pop3(Pop3Login(),
            {{"UIDL", "+OK 2 messages\r\n1 id-1\r\n2 id-2\r\n.\r\n"},
             {"LIST 2", "+OK 2 40\r\n"},
             {"RETR 2", "+OK\r\nMessage-Id:\r\n\t<orig@fake.test>\r\n\r\nbody\r\n.\r\n"},
             {"QUIT", "+OK\r\n"}}),
       [](TAPop3Client& c) {
         c.ClearBatch();
         c.AddBatchOrder("id-2", true, true);
       },
       [](TAPop3Client& c) { return c.RunBatch(); },
       {"Message-Id: id-2\r\n\r\nbody\r\n"},
       {}},
      {"an end line only where a line begins, over STLS",
       Pop3(Pop3Login("\r\n", "STLS\r\n"), FetchOne(kBareLfDots + ".\r\n")),
       Defaults,
       ReceiveAll,
       {"Subject: a\r\n\r\nrow 1\n.\r\nabc\n.\r\n.dot\r\n"},
       {}},
  };
}

class EveryBoundary : public ::testing::Test {
 protected:
  // A fresh folder of the stage for each run.
  std::string Folder() {
    const std::string dir = stage_.dir() + "/run-" + std::to_string(++runs_);
    fs::create_directories(dir);
    return dir;
  }
  mailtest::ServerTls& Tls() {
    if (!tls_) tls_ = std::make_unique<mailtest::ServerTls>(stage_.dir() + "/ca");
    return *tls_;
  }

  // One run of a POP3 row: the commands the server received, the files stored, the errors
  // and events.
  std::string RunPop3(const Pop3Row& row, const ByteSplit& plan) {
    ConversationServer server(row.talk, plan, row.talk.tlsAfter.empty() ? nullptr : &Tls());
    TAPop3Client client;
    Pop3Trace trace;
    trace.Attach(client);
    const std::string dir = Folder();
    client.SetAddress("127.0.0.1");
    client.SetUserName("user");
    client.SetPassword("pw");
    client.SetDataDirectory(dir);
    client.SetTempDirectory(dir);
    row.setUp(client);
    if (!trace.Run(server, client, [&] { return row.start(client); })) return "no end";
    std::vector<std::string> files;
    for (const std::string& f : client.FileList()) files.push_back(mailfix::ReadFile(f));
    std::lock_guard<std::mutex> g(trace.lock);
    std::string result = Lines("commands", server.Commands()) + Lines("stored", files) +
                         Lines("errors", trace.errors) + Lines("events", trace.events) +
                         Lines("unique ids", client.UidlList());
    if (!row.talk.tlsAfter.empty() && !server.TlsUsed()) result += "no TLS\n";
    fs::remove_all(dir);
    return result;
  }

  kvtest::Stage stage_;
  std::unique_ptr<mailtest::ServerTls> tls_;
  int runs_ = 0;
};

std::vector<std::string> Recorded(const Conversation& c) {
  std::vector<std::string> commands;
  for (const Exchange& e : c.exchanges) commands.push_back(e.command);
  return commands;
}

TEST_F(EveryBoundary, Pop3Conversations) {
  for (const Pop3Row& row : Pop3Rows()) {
    SCOPED_TRACE(row.name);
    if (!row.talk.tlsAfter.empty() && !Tls().Ok()) {
      ADD_FAILURE() << "openssl cannot make certificates here";
      continue;
    }
    const std::string stream = row.talk.Stream();
    const std::string whole =
        kvtest::ExpectSameForEverySplit(kvtest::SampledByteSplits(stream.size(), kSample),
                                        [&](const ByteSplit& plan) { return RunPop3(row, plan); });
    // What the RFCs make of the conversation: every recorded command sent, in order.
    const std::string expected = Lines("commands", Recorded(row.talk)) +
                                 Lines("stored", row.stored) + Lines("errors", row.errors);
    EXPECT_EQ(kvtest::Visible(whole.substr(0, whole.find("events:"))), kvtest::Visible(expected));
  }
}

// Each message with CR, LF, NUL and "." put at every position of its lines, as a server of
// each kind sends it: the decoder, cut at every boundary, gives what the plain model gives,
// and takes the bytes through the end line and no more. On a CRLF server that is the
// message byte for byte.
TEST(Pop3TransferModel, TheDecoderReadsEveryMessageAsTheModelDoesAtEveryCut) {
  for (const bool bareLf : {false, true}) {
    SCOPED_TRACE(bareLf ? "bare LF server" : "CRLF server");
    const std::string base =
        bareLf ? "Subject: v\n\n.x\nrow\n" : "Subject: v\r\n\r\n.x\r\nrow\n.\r\n";
    for (const kvtest::ByteVariant& v : kvtest::ByteClassVariants(base)) {
      SCOPED_TRACE(v.name);
      // What follows the end line is the next reply's, never the message's.
      const std::string wire = mailtest::StuffedTransfer(v.text, bareLf) + "+OK 1\r\n";
      const mailtest::DecodedTransfer model = mailtest::DecodeTransfer(wire, bareLf);
      ASSERT_TRUE(model.ended);
      if (!bareLf) {
        EXPECT_EQ(model.message.substr(0, v.text.size()), v.text);
      }
      int failed = 0;
      for (const ByteSplit& plan : kvtest::EveryByteSplit(wire.size())) {
        mail::TransferDecoder decoder(bareLf);
        std::string out;
        size_t used = 0;
        for (const std::string& piece : plan.Cut(wire))
          if (!decoder.Ended()) used += decoder.Add(piece.data(), piece.size(), &out);
        if (decoder.Ended() && out == model.message && used == model.length) continue;
        if (++failed > 2) break;
        ADD_FAILURE() << plan.name << ": " << kvtest::Visible(out) << " (" << used << " bytes) for "
                      << kvtest::Visible(model.message) << " (" << model.length << ")";
      }
    }
  }
}

// The stored header against the model, each message cut at every boundary: the Message-Id
// field goes whole, folded or not, once however often it came, and only that field.
TEST(Pop3TransferModel, TheStoredHeaderIsTheModelsAtEveryCut) {
  const std::string messages[] = {
      "Message-ID:\r\n <folded@fake.test>\r\n\tmore\r\nSubject: a\r\n\r\nbody\r\n",
      "Subject: b\r\nmessage-id: <one@x>\r\nMessage-Id : <two@x>\r\n\r\nMessage-Id: <x>\r\n",
      "Message-Idx: <not@x>\r\nX: y\r\n ...\r\n\r\n",
      "Subject: no end of header\r\nMessage-Id: <x>\r\n",
      "\r\nbody only\r\n",
      "",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(kvtest::Visible(message));
    for (const std::string id : {"", "id-1"}) {
      const std::string expected = mailtest::StoredForm(message, id);
      for (const ByteSplit& split : kvtest::EveryByteSplit(message.size())) {
        mail::MessageCopy copy(id);
        std::string out;
        for (const std::string& piece : split.Cut(message))
          copy.Add(piece.data(), piece.size(), &out);
        copy.Finish(&out);
        ASSERT_EQ(kvtest::Visible(out), kvtest::Visible(expected)) << split.name << ", id " << id;
      }
    }
  }
}

// The same messages through the client, whole and cut around the byte put in: the file
// stored is the message, and DELE follows it.
TEST_F(EveryBoundary, Pop3ClientStoresEveryMessageAsTheModelDecodesIt) {
  const std::string base = "Subject: v\r\n\r\n.x\r\nrow\n.\r\n";
  const Conversation login = Pop3Login();
  for (const kvtest::ByteVariant& v : kvtest::ByteClassVariants(base)) {
    SCOPED_TRACE(v.name);
    const std::string transfer = mailtest::StuffedTransfer(v.text, false);
    const Pop3Row row{"", Pop3(login, FetchOne(transfer)), Defaults, ReceiveAll, {}, {}};
    const std::string stream = row.talk.Stream();
    const size_t at = stream.find(transfer) + v.at;
    std::vector<ByteSplit> plans = {{"whole", {stream.size()}}};
    for (size_t cut : {at, at + 1, at + 2})
      plans.push_back({"cut after byte " + std::to_string(cut), {cut, stream.size()}});
    const std::string result = kvtest::ExpectSameForEverySplit(
        plans, [&](const ByteSplit& plan) { return RunPop3(row, plan); });
    const std::string stored = mailtest::DecodeTransfer(transfer, false).message;
    EXPECT_NE(result.find(Lines("stored", {stored})), std::string::npos) << result;
    EXPECT_NE(result.find("  DELE 1\n"), std::string::npos) << result;
  }
}

// A transfer's status line longer than the client reads one (RFC 1939 allows 512 octets):
// whether its line end comes within the client's limit must not hang on where its reads of
// 2048 bytes fall, and the message data behind it is never read as replies. Cut where the
// reads fall short of the limit and at it; each run stores nothing, deletes nothing and
// says the same.
TEST_F(EveryBoundary, Pop3StatusLineBeyondTheLimitIsReadAlikeAtEveryCut) {
  const std::string status = "+OK " + std::string(5000, 'x') + "\r\n";
  const Pop3Row row{"",
                    Pop3(Pop3Login(), {{"STAT", "+OK 2 64\r\n"},
                                       {"LIST 1", "+OK 1 32\r\n"},
                                       {"RETR 1", status + "+OK 2 32\r\n.\r\n"},
                                       {"LIST 2", "+OK 2 32\r\n"},
                                       {"RETR 2", "+OK\r\nSubject: 2\r\n\r\ntwo\r\n.\r\n"},
                                       {"DELE 2", "+OK\r\n"},
                                       {"QUIT", "+OK\r\n"}}),
                    Defaults,
                    ReceiveAll,
                    {},
                    {}};
  const std::string stream = row.talk.Stream();
  const size_t at = stream.find(status);
  std::vector<ByteSplit> plans = {{"whole", {stream.size()}}};
  for (size_t cut : {at + 2047, at + 4095, at + 4096, at + 5003})
    plans.push_back({"cut after byte " + std::to_string(cut), {cut, stream.size()}});
  const std::string result = kvtest::ExpectSameForEverySplit(plans, [&](const ByteSplit& plan) {
    const std::string r = RunPop3(row, plan);
    // Whether the server still read the QUIT of a client that left is the server's matter.
    return (r.find("DELE") == std::string::npos ? "" : "DELE sent\n") + r.substr(r.find("stored:"));
  });
  EXPECT_EQ(result.substr(0, result.find("events:")),
            Lines("stored", {}) + Lines("errors", {"1 the server's reply to \"RETR 1\" cannot be "
                                                   "read: +OK " +
                                                   std::string(196, 'x') + "..."}));
}

// The client's own close after AutoClose seconds of a silent server is said as such; the
// server's close is the server's.
TEST_F(EveryBoundary, Pop3IdleCloseIsNotTheServers) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "a silent greeting" : "the server closes");
    mailtest::ScriptedPop3Server server;
    server.Greeting = silent ? "" : "+OK ready\r\n";
    server.CloseAfterReplyTo = "CAPA";
    server.Respond = [](const std::string&) { return std::string("+OK\r\nUSER\r\n.\r\n"); };
    TAPop3Client client;
    Pop3Trace trace;
    trace.Attach(client);
    client.SetAddress("127.0.0.1");
    client.Socket().SetAutoClose(2);
    client.SetUserName("user");
    client.SetPassword("pw");
    ASSERT_TRUE(trace.Run(server, client, [&] { return client.Login(); }));
    EXPECT_EQ(client.ErrorText(), silent ? "the server did not answer within 2 s; the connection "
                                           "was closed"
                                         : "Connection closed by the server");
  }
}

// ---------------------------------------------------------------------------------------
// SMTP: the client component and the notification's sender read replies with one core

struct SmtpRow {
  const char* name;
  Conversation talk;
  // What the sender (a message in memory) and the client (a message of the model) both
  // report: the errors and whether the message went.
  std::string outcome;
};

Conversation Smtp(const std::string& greeting, std::vector<Exchange> exchanges,
                  const std::string& tlsAfter = "") {
  return {greeting, std::move(exchanges), tlsAfter};
}

const Exchange kEhlo{"EHLO client.test",
                     "250-fake.test greets client.test\r\n250-SIZE 10240000\r\n250-8BITMIME\r\n"
                     "250 HELP\r\n"};
const Exchange kMail{"MAIL FROM: <kelvane@example.test>", "250 2.1.0 Ok\r\n"};
const Exchange kRcpt{"RCPT TO: <admin@example.test>", "250 2.1.5 Ok\r\n"};

std::vector<Exchange> Delivery() {
  return {kMail,
          kRcpt,
          {"DATA", "354 End data with <CR><LF>.<CR><LF>\r\n"},
          {mailtest::kMessageData, "250-2.0.0 Ok: queued\r\n250 2.0.0 as 4711\r\n"},
          {"QUIT", "221 2.0.0 Bye\r\n"}};
}

std::vector<SmtpRow> SmtpRows() {
  std::vector<Exchange> delivered = {kEhlo};
  for (const Exchange& e : Delivery()) delivered.push_back(e);
  std::vector<Exchange> overTls = {
      {"EHLO client.test", "250-fake.test\r\n250-STARTTLS\r\n250 8BITMIME\r\n"},
      {"STARTTLS", "220 2.0.0 Ready to start TLS\r\n"},
      kEhlo};
  for (const Exchange& e : Delivery()) overTls.push_back(e);
  return {
      {"multi-line replies and DATA", Smtp("220-fake.test ESMTP\r\n220 ready\r\n", delivered),
       "errors:\nsent\n"},
      {"a refusal in several lines",
       Smtp("220 fake.test ESMTP\r\n",
            {kEhlo,
             kMail,
             {"RCPT TO: <admin@example.test>",
              "550-5.1.1 <admin@example.test>: no such user\r\n550 5.1.1 not here\r\n"},
             {"QUIT", "221 Bye\r\n"}}),
       "errors:\n  550 13 5.1.1 <admin@example.test>: no such user\nnot sent\n"},
      {"over STARTTLS", Smtp("220 fake.test ESMTP\r\n", overTls, "STARTTLS"),
       "errors:\nsent\nover TLS\n"},
  };
}

// The message data as a result shows it: without the fields that name the moment of sending.
std::string WithoutDate(const std::string& data) {
  std::string out;
  for (size_t at = 0; at < data.size();) {
    size_t next = data.find("\r\n", at);
    next = next == std::string::npos ? data.size() : next + 2;
    const std::string line = data.substr(at, next - at);
    if (line.rfind("Date:", 0) != 0 && line.rfind("Message-ID:", 0) != 0) out += line;
    at = next;
  }
  return out;
}

// The commands with the message data in its place of the recording; the data after them.
std::string SmtpResult(const SmtpRow& row, ConversationServer& server,
                       const std::vector<std::string>& errors, const std::string& more) {
  std::vector<std::string> commands = server.Commands(), data;
  for (size_t i = 0; i < commands.size() && i < row.talk.exchanges.size(); ++i) {
    if (row.talk.exchanges[i].command != mailtest::kMessageData) continue;
    data.push_back(WithoutDate(commands[i]));
    commands[i] = mailtest::kMessageData;
  }
  return Lines("commands", commands) + Lines("data", data) + Lines("errors", errors) + more +
         (server.TlsUsed() ? "over TLS\n" : "");
}

std::string RunSender(const SmtpRow& row, const ByteSplit& plan, mailtest::ServerTls* tls) {
  ConversationServer server(row.talk, plan, tls);
  if (!server.Start()) return "no server";
  TASmtpSender sender;
  std::vector<std::string> errors;
  sender.OnErrorEx = [&](TASmtpSender*, int code, TASmtpClientError e, const std::string& t) {
    errors.push_back(std::to_string(code) + " " + std::to_string(e) + " " + t);
  };
  sender.SetAddress("127.0.0.1");
  sender.SetPort(server.Port());
  sender.SetHostName("client.test");
  sender.SetEsmtpMode(true);
  const bool sent = sender.SendMessage("Subject: s\r\n\r\nbody\r\n.dot\r\n", "kelvane@example.test",
                                       {"admin@example.test"});
  server.Wait();
  return SmtpResult(row, server, errors, sent ? "sent\n" : "not sent\n");
}

struct SmtpTrace : mailtest::ClientTrace {
  SmtpTrace() : ClientTrace("-->") {}
  int successes = 0;
  void Attach(TASmtpClient& c) {
    c.OnErrorEx = [this](TASmtpClient*, int code, TASmtpClientError e, const std::string& t) {
      Add([&] { errors.push_back(std::to_string(code) + " " + std::to_string(e) + " " + t); });
    };
    c.OnSuccess = [this](TASmtpClient*) { Add([&] { ++successes; }); };
    c.OnDisconnect = [this](TASmtpClient*) { Add([&] { ++disconnects; }); };
  }
};

std::string RunClient(const SmtpRow& row, const ByteSplit& plan, mailtest::ServerTls* tls,
                      const std::string& temp) {
  ConversationServer server(row.talk, plan, tls);
  TARfc822Message message;
  message.Originator().SetFullAddress("Kelvane <kelvane@example.test>");
  message.Recipients().Add()->SetFullAddress("Admin <admin@example.test>");
  message.SetSubject("s");
  message.Body() = {"body", ".dot"};
  TASmtpClient client;
  SmtpTrace trace;
  trace.Attach(client);
  client.SetMessage(&message);
  client.SetAddress("127.0.0.1");
  client.SetTempDirectory(temp);
  client.SetHostName("client.test");
  client.SetEsmtpMode(true);
  if (!trace.Run(server, client, [&] { return client.Send(); })) return "no end";
  std::lock_guard<std::mutex> g(trace.lock);
  return SmtpResult(row, server, trace.errors, trace.successes ? "sent\n" : "not sent\n");
}

TEST_F(EveryBoundary, SmtpConversations) {
  for (const SmtpRow& row : SmtpRows()) {
    SCOPED_TRACE(row.name);
    mailtest::ServerTls* tls = row.talk.tlsAfter.empty() ? nullptr : &Tls();
    if (tls && !tls->Ok()) {
      ADD_FAILURE() << "openssl cannot make certificates here";
      continue;
    }
    const std::vector<ByteSplit> plans =
        kvtest::SampledByteSplits(row.talk.Stream().size(), kSample);
    const std::string expectedCommands = Lines("commands", Recorded(row.talk));
    {
      SCOPED_TRACE("the SMTP sender");
      const std::string whole = kvtest::ExpectSameForEverySplit(
          plans, [&](const ByteSplit& plan) { return RunSender(row, plan, tls); });
      EXPECT_EQ(whole.substr(0, whole.find("data:")), expectedCommands) << whole;
      EXPECT_EQ(whole.substr(whole.find("errors:")), row.outcome);
    }
    {
      SCOPED_TRACE("the SMTP client");
      const std::string temp = Folder();
      const std::string whole = kvtest::ExpectSameForEverySplit(
          plans, [&](const ByteSplit& plan) { return RunClient(row, plan, tls, temp); });
      EXPECT_EQ(whole.substr(0, whole.find("data:")), expectedCommands) << whole;
      EXPECT_EQ(whole.substr(whole.find("errors:")), row.outcome);
    }
  }
}

TEST_F(EveryBoundary, Pop3TransferFuzz) {
  SetPop3TransferFolder(Folder());
  kvtest::RunFuzzTarget(
      FuzzPop3Transfer,
      {kvtest::FuzzText(std::string("\x00\x05\x03", 3) + kBareLfDots + ".\r\n"),
       kvtest::FuzzText("\x01\x02\x02Subject: b\n\n..dot\nx\r\n.\n"),
       kvtest::FuzzText(
           "\x02\x01\x01Message-ID:\r\n <f@fake.test>\r\nSubject: c\r\n\r\nb\r\n.\r\n"),
       kvtest::FuzzText(std::string("\x00\x00\x00.\r\n", 6)),
       kvtest::FuzzText(std::string("\x00\x03\x00no end line\r\n", 16))},
      {"\r\n", "\n", "\r", "\r\n.\r\n", "\n.\n", "\n.\r\n", ".", "..", "Message-Id:", " ", "\t",
       std::string(1, '\0')},
      300, 1939);
}

}  // namespace
