// The POP3 client fetching one message whose transfer is any bytes, from a server of the
// test's own on loopback, its reply cut where the input says: what the client stores is what
// the server's lines decode to (the plain model of RFC 1939, with the unique id as the
// Message-Id in UIDL mode), and DELE follows; a transfer without its end line stores nothing
// and deletes nothing.
//
// The input: a byte of flags (1: the server ends its lines with a bare LF, 2: UIDL mode), two
// bytes that place the cuts in the transfer, then the transfer's bytes after its status line.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "components/mailtransport/APop3Client.h"
#include "tests/components/mailtransport/conversation_server.h"
#include "tests/components/mailtransport/pop3_model.h"
#include "tests/harness/fuzz_check.h"

namespace {

std::string gFolder;

const std::string& Folder() {
  if (gFolder.empty()) {
    // The libFuzzer program's: beside its corpus, in the folder it runs in.
    std::error_code failed;
    const std::string folder = std::filesystem::absolute("pop3-data", failed).string();
    std::filesystem::create_directories(folder, failed);
    if (!failed) gFolder = folder;
  }
  return gFolder;
}

mailtest::Conversation Talk(const std::string& transfer, bool bareLf, bool uidl, bool ended) {
  const std::string end = bareLf ? "\n" : "\r\n";
  const std::string size = std::to_string(transfer.size());
  mailtest::Conversation c;
  c.greeting = "+OK fuzz" + end;
  c.exchanges = {{"CAPA", "-ERR" + end},
                 {"USER user", "+OK" + end},
                 {"PASS pw", "+OK" + end},
                 {"STAT", "+OK 1 " + size + end}};
  if (uidl) c.exchanges.push_back({"UIDL 1", "+OK 1 fuzz-id" + end});
  c.exchanges.push_back({"LIST 1", "+OK 1 " + size + end});
  c.exchanges.push_back({"RETR 1", "+OK" + end + transfer});
  // A transfer without its end line is followed by the end of the connection.
  if (ended) {
    c.exchanges.push_back({"DELE 1", "+OK" + end});
    c.exchanges.push_back({"QUIT", "+OK" + end});
  }
  return c;
}

}  // namespace

// The folder the stored files go to (removed after each input); pop3-data in the working
// folder when none is given.
void SetPop3TransferFolder(const std::string& Folder) {
  gFolder = Folder;
}

int FuzzPop3Transfer(const uint8_t* data, size_t size) {
  if (size < 3 || Folder().empty()) return 0;
  const bool bareLf = data[0] & 1, uidl = data[0] & 2;
  const std::string wire(reinterpret_cast<const char*>(data) + 3, size - 3);
  const mailtest::DecodedTransfer model = mailtest::DecodeTransfer(wire, bareLf);
  // What the server sends after the end line would answer the next command: it sends none.
  const std::string transfer = model.ended ? wire.substr(0, model.length) : wire;
  const mailtest::Conversation talk = Talk(transfer, bareLf, uidl, model.ended);
  const size_t start = talk.Stream().size() - transfer.size();
  const size_t length = talk.Stream().size();
  const kvtest::ByteSplit plan{
      "", {std::min(length, start + data[1]), std::min(length, start + data[1] + data[2]), length}};

  mailtest::ConversationServer server(talk, plan);
  if (!server.Start()) return 0;
  TAPop3Client client;
  client.SetAddress("127.0.0.1");
  client.SetPort(server.Port());
  client.SetUserName("user");
  client.SetPassword("pw");
  client.SetUidlMode(uidl);
  client.SetDataDirectory(Folder());
  client.SetTempDirectory(Folder());
  kvtest::FuzzCheck(client.ReceiveAll(), "the fetch starts");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (client.Busy() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kvtest::FuzzCheck(!client.Busy(), "the fetch ends");
  server.Wait();

  std::vector<std::string> stored;
  for (const std::string& f : client.FileList()) {
    stored.push_back(mailtest::ReadFile(f));
    unlink(f.c_str());
  }
  int deletes = 0;
  for (const std::string& c : server.Commands()) deletes += c == "DELE 1";
  if (model.ended) {
    kvtest::FuzzCheck(stored.size() == 1, "a transfer that ends is stored");
    kvtest::FuzzCheck(stored[0] == mailtest::StoredForm(model.message, uidl ? "fuzz-id" : ""),
                      "the file is what the server's lines decode to");
    kvtest::FuzzCheck(deletes == 1, "a stored message is deleted");
  } else {
    kvtest::FuzzCheck(stored.empty(), "a transfer without its end line stores nothing");
    kvtest::FuzzCheck(deletes == 0, "a transfer without its end line deletes nothing");
  }
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(Folder(), ignored))
    kvtest::FuzzCheck(e.path().extension() != ".tmp", "no temporary file is left");
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPop3Transfer(data, size);
}
#endif
