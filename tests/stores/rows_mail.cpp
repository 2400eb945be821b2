// The mail family's paths: the POP3 client storing messages before it deletes them on the
// server (plain and by unique id), the SMTP sender's message file, the SMTP client's copy of
// its message, and the message file's save and load.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "components/mail/ARfc822Message.h"
#include "components/mailtransport/APop3Client.h"
#include "components/mailtransport/ASmtpClient.h"
#include "components/mailtransport/ASmtpSender.h"
#include "tests/components/mailtransport/client_trace.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/stores/store_rows.h"

namespace fs = std::filesystem;
using kvtest::FailedWith;
using kvtest::FailingCallRow;
using kvtest::Outcome;

namespace storerows {
namespace {

// A message of some pieces of the client's copy, every seventh line beginning with a dot
// (which the server doubles on the wire).
std::string Message(int n) {
  std::string m = "From: sender@example.test\r\nSubject: message " + std::to_string(n) + "\r\n\r\n";
  for (int i = 0; i < 90; ++i)
    m += std::string(i % 7 == 3 ? "." : "") + "line " + std::to_string(i) + " of " +
         std::to_string(n) + " " + std::string(40, 'x') + "\r\n";
  return m;
}

std::string Stuffed(const std::string& message) {
  std::string wire;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '.' && (i == 0 || message[i - 1] == '\n')) wire += '.';
    wire += message[i];
  }
  return wire;
}

// Two messages, as a POP3 server gives them; "UIDL n" names message n "id-n".
std::string Pop3Reply(const std::string& line) {
  if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0) return "+OK\r\n";
  const std::string m1 = Message(1), m2 = Message(2);
  if (line == "STAT") return "+OK 2 " + std::to_string(m1.size() + m2.size()) + "\r\n";
  for (int n : {1, 2}) {
    const std::string m = n == 1 ? m1 : m2, num = std::to_string(n);
    if (line == "LIST " + num) return "+OK " + num + " " + std::to_string(m.size()) + "\r\n";
    if (line == "UIDL " + num) return "+OK " + num + " id-" + num + "\r\n";
    if (line == "RETR " + num) return "+OK\r\n" + Stuffed(m) + ".\r\n";
    if (line == "DELE " + num) return "+OK deleted\r\n";
  }
  if (line == "QUIT") return "+OK bye\r\n";
  return "-ERR unknown\r\n";
}

struct Pop3Trace : mailtest::ClientTrace {
  Pop3Trace() : ClientTrace("<--") {}
  void Attach(TAPop3Client& c) {
    c.OnDebug = [this](TAPop3Client*, const std::string& d, const std::string& t) {
      Add([&] { debug.emplace_back(d, t); });
    };
    c.OnError = [this](TAPop3Client*, TAPop3ClientError, const std::string& t) {
      Add([&] { errors.push_back(t); });
    };
    c.OnDisconnect = [this](TAPop3Client*) { Add([&] { ++disconnects; }); };
  }
};

Outcome Reported(bool ended, const std::vector<std::string>& errors) {
  if (!ended) return FailedWith("the dialogue did not end");
  if (errors.empty()) return kvtest::Succeeded();
  std::string text;
  for (const std::string& e : errors) text += (text.empty() ? "" : "; ") + e;
  return FailedWith(text);
}

// What the server was told and the client kept, for the check after the run.
struct Pop3Run {
  std::vector<std::string> commands;
  std::map<int, std::string> whole;  // message number -> the file the run without a fault kept
};

std::string CheckPop3(Pop3Run& run, const std::string& dir, const Outcome& outcome) {
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir + "/data")) kept.push_back(ReadText(e.path()));
  if (run.whole.empty()) {
    // The run without a fault: its files are the messages stored whole, in their order.
    std::sort(kept.begin(), kept.end());
    for (int n : {1, 2})
      for (const std::string& k : kept)
        if (k.find("Subject: message " + std::to_string(n) + "\r\n") != std::string::npos)
          run.whole[n] = k;
    return run.whole.size() == 2 ? "" : "the messages were not both stored";
  }
  std::set<std::string> whole;
  for (const auto& [n, text] : run.whole) whole.insert(text);
  for (const std::string& k : kept)
    if (!whole.count(k)) return "the data folder holds a file that is no whole message";
  if (outcome.ok && kept.size() != run.whole.size()) return "success said, but not all were stored";
  for (const auto& [n, text] : run.whole)
    if (std::count(run.commands.begin(), run.commands.end(), "DELE " + std::to_string(n)) &&
        std::find(kept.begin(), kept.end(), text) == kept.end())
      return "message " + std::to_string(n) + " was deleted on the server but not stored";
  return "";
}

// At any moment of a fetch, the data folder holds whole messages only: a process killed there
// leaves the message on the server (it was not deleted yet) and must leave no part of it
// where the user's mail program takes every file for a message.
std::string CheckPop3Killed(const Pop3Run& run, const std::string& dir) {
  std::set<std::string> whole;
  for (const auto& [n, text] : run.whole) whole.insert(text);
  for (const auto& e : fs::directory_iterator(dir + "/data"))
    if (e.path().filename().string()[0] != '.' && !whole.count(ReadText(e.path())))
      return "the data folder holds " + e.path().filename().string() + ", no whole message (" +
             std::to_string(fs::file_size(e.path())) + " bytes)";
  return "";
}

FailingCallRow Pop3Row(const std::string& name, bool uidl) {
  auto state = std::make_shared<Pop3Run>();
  // The data folder is compared here by content: a file's name holds the number of the
  // client's thread, which each run starts anew.
  FailingCallRow row;
  row.name = name;
  row.prepare = [](const std::string& dir) {
    fs::create_directories(dir + "/data");
    fs::create_directories(dir + "/temp");
  };
  row.run = [state, uidl](const std::string& dir) {
    mailtest::ScriptedPop3Server server;
    server.Respond = Pop3Reply;
    TAPop3Client client;
    client.SetAddress("127.0.0.1");
    client.SetUserName("user");
    client.SetPassword("pw");
    client.SetDataDirectory(dir + "/data");
    client.SetTempDirectory(dir + "/temp");
    client.SetUidlMode(uidl);
    client.SetDeleteMode(true);
    Pop3Trace trace;
    trace.Attach(client);
    const bool ended = trace.Run(server, client, [&] { return client.ReceiveAll(); });
    state->commands = server.Commands();
    return Reported(ended, trace.errors);
  };
  row.check = [state](const std::string& dir, const Outcome& o) {
    return CheckPop3(*state, dir, o);
  };
  row.killed = [state](const std::string& dir) { return CheckPop3Killed(*state, dir); };
  return row;
}

// ---- SMTP

struct SmtpTrace : mailtest::ClientTrace {
  SmtpTrace() : ClientTrace("-->") {}
  void Attach(TASmtpClient& c) {
    c.OnError = [this](TASmtpClient*, TASmtpClientError, const std::string& t) {
      Add([&] { errors.push_back(t); });
    };
    c.OnDisconnect = [this](TASmtpClient*) { Add([&] { ++disconnects; }); };
  }
};

// Lets a scripted server that no client reached end at once, and waits for it.
void EndServer(mailtest::ScriptedServer& server) {
  if (!server.Connected()) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.Port()));
    (void)!connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
  }
  server.Wait();
}

// What the server took: the message whole (as the run without a fault sent it) or nothing.
struct SmtpRun {
  std::string data, whole;
};

std::string CheckSmtp(SmtpRun& run, const Outcome& outcome) {
  if (run.whole.empty()) {
    run.whole = run.data;
    return run.whole.empty() ? "nothing was sent" : "";
  }
  if (!run.data.empty() && run.data != run.whole)
    return "the server took a message that is not the whole one (" +
           std::to_string(run.data.size()) + " of " + std::to_string(run.whole.size()) + " bytes)";
  if (run.data.empty() && outcome.ok) return "success said, but nothing was sent";
  return "";
}

FailingCallRow SmtpSenderRow() {
  auto state = std::make_shared<SmtpRun>();
  FailingCallRow row;
  row.name = "SmtpSenderMessageFile";
  row.files = {"outbox"};
  row.prepare = [](const std::string& dir) { WriteText(dir + "/outbox/report.eml", Message(3)); };
  row.run = [state](const std::string& dir) {
    mailtest::ScriptedSmtpServer server;
    if (!server.Start()) return FailedWith("no server");
    TASmtpSender sender;
    sender.SetHost("127.0.0.1");
    sender.SetPort(server.Port());
    sender.SetHostName("client.test");
    const bool sent = sender.Send(dir + "/outbox/report.eml", "a@example.test", "b@example.test");
    EndServer(server);
    state->data = server.Data();
    return sent ? kvtest::Succeeded() : FailedWith(sender.ErrorText());
  };
  row.check = [state](const std::string&, const Outcome& o) { return CheckSmtp(*state, o); };
  // The sender's words are "File Error [n]": the system's number of the error.
  row.saysWhy = [](const std::string& text, int error, kvtest::FileCall) {
    return text.find("[" + std::to_string(error) + "]") != std::string::npos;
  };
  return row;
}

void FillMessage(TARfc822Message& m, const std::string& subject) {
  m.Originator().SetFullAddress("Kelvane <kelvane@example.test>");
  m.Recipients().Add()->SetFullAddress("Admin <admin@example.test>");
  m.SetSubject(subject);
  m.Date().SetRfc822Date("Tue, 05 Dec 2006 14:03:09 +0100");
  m.SetMessageId("<fixed.1@example.test>");
  for (int i = 0; i < 120; ++i)
    m.Body().push_back((i % 9 == 4 ? "." : "") + std::string("body line ") + std::to_string(i) +
                       " " + std::string(50, 'y'));
}

FailingCallRow SmtpClientRow() {
  auto state = std::make_shared<SmtpRun>();
  FailingCallRow row;
  row.name = "SmtpClientMessageCopy";
  row.prepare = [](const std::string& dir) { fs::create_directories(dir + "/temp"); };
  row.run = [state](const std::string& dir) {
    mailtest::ScriptedSmtpServer server;
    TARfc822Message message;
    FillMessage(message, "Report");
    TASmtpClient client;
    client.SetMessage(&message);
    client.SetAddress("127.0.0.1");
    client.SetTempDirectory(dir + "/temp");
    client.SetHostName("client.test");
    SmtpTrace trace;
    trace.Attach(client);
    if (!server.Start()) return FailedWith("no server");
    client.SetPort(server.Port());
    const bool started = client.Send();
    const bool ended = !started || trace.WaitEnd(client);
    EndServer(server);
    state->data = server.Data();
    return Reported(ended, trace.errors);
  };
  row.check = [state](const std::string&, const Outcome& o) { return CheckSmtp(*state, o); };
  return row;
}

// ---- the message file

FailingCallRow MessageSaveRow() {
  FailingCallRow row;
  row.name = "MessageSave";
  row.files = {"mail"};
  row.prepare = [](const std::string& dir) { WriteText(dir + "/mail/saved.eml", Message(4)); };
  row.run = [](const std::string& dir) {
    TARfc822Message m;
    FillMessage(m, "Saved again");
    const bool ok = m.SaveToFile(dir + "/mail/saved.eml");
    return Saved(ok);
  };
  row.litter = [](const std::string& name) { return name.rfind(".saved.eml.", 0) == 0; };
  return row;
}

// A message read from its file and saved in its place: the body is copied from the very
// file being replaced.
FailingCallRow MessageLoadAndSaveRow() {
  FailingCallRow row;
  row.name = "MessageLoadAndSaveInPlace";
  row.files = {"mail"};
  row.prepare = [](const std::string& dir) { WriteText(dir + "/mail/inbox.eml", Message(5)); };
  row.run = [](const std::string& dir) {
    TARfc822Message m;
    bool ok = m.LoadFromFile(dir + "/mail/inbox.eml");
    if (!ok) return Saved(false);
    m.SetSubject("Read");
    ok = m.SaveToFile(dir + "/mail/inbox.eml");
    return Saved(ok);
  };
  row.litter = [](const std::string& name) { return name.rfind(".inbox.eml.", 0) == 0; };
  return row;
}

// What a load gives: the message as its reader sees it.
std::string Loaded(TARfc822Message& m) {
  std::string text = m.Subject() + "\n" + m.Originator().FullAddress() + "\n";
  for (const std::string& line : m.Body()) text += line + "\n";
  return text;
}

FailingCallRow MessageLoadRow() {
  auto whole = std::make_shared<std::string>();
  auto seen = std::make_shared<std::string>();
  FailingCallRow row;
  row.name = "MessageLoad";
  row.files = {"mail"};
  row.prepare = [](const std::string& dir) { WriteText(dir + "/mail/inbox.eml", Message(6)); };
  row.run = [seen](const std::string& dir) {
    TARfc822Message m;
    m.SetPreLoad(true);
    const bool ok = m.LoadFromFile(dir + "/mail/inbox.eml");
    *seen = ok ? Loaded(m) : std::string();
    return Saved(ok);
  };
  row.check = [whole, seen](const std::string&, const Outcome& o) -> std::string {
    if (whole->empty()) *whole = *seen;
    if (o.ok && *seen != *whole) return "a load said it succeeded, but the message is not whole";
    return "";
  };
  return row;
}

}  // namespace

std::vector<FailingCallRow> MailRows() {
  return {Pop3Row("Pop3StoreAndDele", false),
          Pop3Row("Pop3StoreAndDeleByUniqueId", true),
          SmtpSenderRow(),
          SmtpClientRow(),
          MessageSaveRow(),
          MessageLoadAndSaveRow(),
          MessageLoadRow()};
}

}  // namespace storerows
