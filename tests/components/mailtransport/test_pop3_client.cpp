// The POP3 client against dovecot (run as a black-box peer with a configuration of the
// test's own, a passwd-file user, inside a private network namespace): every login method,
// fetching all messages, the UIDL mode, single messages and TOP, deletion, batches and the
// size limit, with the stored files compared byte for byte, and transfers longer than LIST
// said that stall on the way; and against a scripted server for the replies dovecot gives
// only on demand: refused transfers, replies in pieces, transfers that stall or are cut,
// refused UIDL, files that cannot be stored, names already taken.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "components/mail/ABase64.h"
#include "components/mailtransport/APop3Client.h"
#include "components/mailtransport/detail/MailProtocol.h"
#include "components/mailtransport/detail/ReplyClock.h"
#include "tests/components/mail/mail_fixtures.h"
#include "tests/components/mailtransport/client_trace.h"
#include "tests/components/mailtransport/mail_peers.h"
#include "tests/components/mailtransport/mail_tls.h"
#include "tests/harness/failing_call.h"

namespace fs = std::filesystem;
using mailtest::ScriptedPop3Server;

namespace {

// The files and folders (device and inode) this process has written to the disk with fsync.
std::mutex syncedLock;
std::set<std::pair<dev_t, ino_t>> synced;

bool Synced(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> g(syncedLock);
  return synced.count({st.st_dev, st.st_ino}) > 0;
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes the process holds allocated now.
size_t LiveHeap() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

// Every fsync of the code under test is seen first: a message's file and folder that were
// written to the disk before DELE can be told from those that were not.
void NoteSync(kvtest::FileCall call, int fd) {
  if (call != kvtest::FileCall::Sync) return;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    std::lock_guard<std::mutex> g(syncedLock);
    synced.insert({st.st_dev, st.st_ino});
  }
}

[[maybe_unused]] const bool watchingSyncs = (kvtest::WatchFileCalls(NoteSync), true);

// What the POP3 client reports.
struct Trace : mailtest::ClientTrace {
  Trace() : ClientTrace("<--") {}
  std::vector<std::pair<int, int>> lists, successes;
  int stats = -1;

  void Attach(TAPop3Client& c) {
    c.OnDebug = [this](TAPop3Client*, const std::string& d, const std::string& t) {
      Add([&] { debug.emplace_back(d, t); });
    };
    c.OnError = [this](TAPop3Client*, TAPop3ClientError e, const std::string& t) {
      Add([&] { errors.push_back(std::to_string(e) + " " + t); });
    };
    c.OnList = [this](TAPop3Client*, int i, int s) { Add([&] { lists.emplace_back(i, s); }); };
    c.OnSuccess = [this](TAPop3Client*, int i, int s) {
      Add([&] { successes.emplace_back(i, s); });
    };
    c.OnStat = [this](TAPop3Client*, int n, int) { Add([&] { stats = n; }); };
    c.OnDisconnect = [this](TAPop3Client*) { Add([&] { ++disconnects; }); };
  }
  void Reset() {
    std::lock_guard<std::mutex> g(lock);
    ResetCommon();
    lists.clear();
    successes.clear();
    stats = -1;
  }
};

std::string Md5Hex(const std::string& text) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return mailfix::Hex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// dovecot serving POP3 for the user alice (password "wonderland", stored in a passwd-file)
// from a maildir in the test's folder.
class DovecotPeer {
 public:
  explicit DovecotPeer(std::string dir) : dir_(std::move(dir)) {}

  // False when dovecot cannot run here (not installed, or no privilege to switch users).
  // With a certificate and its key it offers STLS and takes no login before it.
  bool Start(const std::string& cert = "", const std::string& key = "") {
    const std::string dovecot = kvtest::findProgram("dovecot");
    const passwd* nobody = getpwnam("nobody");
    if (dovecot.empty() || geteuid() != 0 || !nobody) return false;
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    port_ = FreePort();
    for (const char* d : {"run", "state", "mail"}) fs::create_directories(dir_ + "/" + d);
    chmod(dir_.c_str(), 0755);
    (void)!chown((dir_ + "/mail").c_str(), uid_, gid_);
    mailfix::WriteFile(dir_ + "/passwd", "alice:{PLAIN}wonderland::::::\n");
    const std::string conf =
        "protocols = pop3\nlisten = 127.0.0.1\nbase_dir = " + dir_ + "/run\nstate_dir = " + dir_ +
        "/state\nlog_path = " + dir_ + "/dovecot.log\n" +
        (cert.empty() ? std::string("ssl = no\ndisable_plaintext_auth = no\n")
                      : "ssl = required\nssl_cert = <" + cert + "\nssl_key = <" + key +
                            "\ndisable_plaintext_auth = yes\n") +
        "auth_mechanisms = plain login cram-md5 apop\n"
        "mail_location = maildir:" +
        dir_ +
        "/mail/%u\n"
        "pop3_uidl_format = %08Xu%08Xv\n"
        "passdb {\n  driver = passwd-file\n  args = " +
        dir_ +
        "/passwd\n}\n"
        "userdb {\n  driver = static\n  args = uid=" +
        std::to_string(uid_) + " gid=" + std::to_string(gid_) + " home=" + dir_ +
        "/mail/%u\n}\n"
        "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    port = " +
        std::to_string(port_) +
        "\n  }\n}\nservice anvil {\n  chroot =\n}\n"
        "service imap-login {\n  chroot =\n}\n";
    mailfix::WriteFile(dir_ + "/dovecot.conf", conf);
    if (!process_.start({dovecot, "-F", "-c", dir_ + "/dovecot.conf"}, dir_ + "/out.log"))
      return false;
    return kvtest::waitForTcpPort(port_, std::chrono::seconds(15));
  }
  int Port() const { return port_; }
  std::string Log() const { return mailfix::ReadFile(dir_ + "/dovecot.log"); }

  void Deliver(const std::string& name, const std::string& data) {
    const std::string box = dir_ + "/mail/alice";
    for (const char* d : {"", "/new", "/cur", "/tmp"}) {
      fs::create_directories(box + d);
      (void)!chown((box + d).c_str(), uid_, gid_);
    }
    mailfix::WriteFile(box + "/tmp/" + name, data);
    (void)!chown((box + "/tmp/" + name).c_str(), uid_, gid_);
    fs::rename(box + "/tmp/" + name, box + "/new/" + name);
  }
  int Count() const {
    int n = 0;
    for (const char* d : {"/new", "/cur"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir_ + "/mail/alice" + d, ec)) {
        (void)e;
        ++n;
      }
    }
    return n;
  }

 private:
  std::string dir_;
  kvtest::PeerProcess process_;
  int port_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

const std::string kPlain =
    "From: a@example.test\r\nTo: alice@example.test\r\nSubject: first\r\n"
    "Message-Id: <first@example.test>\r\n\r\nHello Alice\r\n.\r\n..two dots\r\n.one dot\r\nend\r\n";
const std::string kNoId =
    "From: b@example.test\r\nTo: alice@example.test\r\nSubject: no id\r\n\r\nno id here\r\n";

std::string BigMessage() {
  std::string m = "From: c@example.test\r\nSubject: big\r\n\r\n";
  for (int i = 0; i < 4000; ++i)
    m += "line " + std::to_string(i) + " " + std::string(40, 'z') + "\r\n";
  return m;
}

// A stored message: as delivered, the line end of its last line included.
std::string Stored(const std::string& delivered) {
  return delivered;
}

// A message of 200 lines ("line 7 xxxxxx"); with Dots every tenth line begins with a dot,
// which a server doubles on the wire (RFC 1939), so that the wire is longer than the message.
std::string CountedMessage(bool dots) {
  std::string m = "From: d@example.test\r\nSubject: counted\r\n\r\n";
  for (int i = 0; i < 200; ++i)
    m += std::string(dots && i % 10 == 3 ? "." : "") + "line " + std::to_string(i) + " xxxxxx\r\n";
  return m;
}
int64_t Lines(const std::string& message) {
  return std::count(message.begin(), message.end(), '\n');
}
// The message as a POP3 server sends it: a line that begins with a dot gets a second one.
std::string Stuffed(const std::string& message) {
  std::string wire;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '.' && (i == 0 || message[i - 1] == '\n')) wire += '.';
    wire += message[i];
  }
  return wire;
}

// What the data folder held each time the client sent DELE: "whole, closed and on the disk"
// when a file there is the message byte for byte, no descriptor of this process (the
// client's among them) has it open, and the file and its folder went through fsync; else
// what was found.
class DeleteWatch {
 public:
  DeleteWatch(TAPop3Client& client, const std::string& folder, const std::string& message)
      : client_(client), previous_(client.OnDebug) {
    client.OnDebug = [this, folder, message](TAPop3Client* c, const std::string& direction,
                                             const std::string& text) {
      if (direction == "<--" && text.rfind("DELE ", 0) == 0) {
        const std::string found = Look(folder, message);
        std::lock_guard<std::mutex> g(lock_);
        seen_.push_back(text + ": " + found);
      }
      if (previous_) previous_(c, direction, text);
    };
  }
  ~DeleteWatch() { client_.OnDebug = previous_; }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }

 private:
  static std::string Look(const std::string& folder, const std::string& message) {
    for (const auto& e : fs::directory_iterator(folder)) {
      if (mailfix::ReadFile(e.path()) != message) continue;
      struct stat file {};
      if (stat(e.path().c_str(), &file) != 0) return "gone";
      for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        struct stat open {};
        if (stat(fd.path().c_str(), &open) == 0 && open.st_dev == file.st_dev &&
            open.st_ino == file.st_ino)
          return "whole, still open";
      }
      if (!Synced(e.path()) || !Synced(folder)) return "whole and closed, not on the disk";
      return "whole, closed and on the disk";
    }
    return "no whole copy";
  }

  TAPop3Client& client_;
  TAPop3Client::TDebugEvent previous_;
  std::mutex lock_;
  std::vector<std::string> seen_;
};

class Pop3Dovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
    ASSERT_TRUE(kvtest::enterPrivateNetwork());
    // dovecot's own users read the configuration and the mailbox below the test's folder.
    chmod(stage_.dir().c_str(), 0755);
    Prepare();
    if (IsSkipped()) return;
    peer_ = std::make_unique<DovecotPeer>(stage_.dir() + "/dovecot");
    if (!peer_->Start(cert_, key_)) GTEST_SKIP() << "dovecot cannot run here";
    fs::create_directories(Data());
    client_.SetAddress("127.0.0.1");
    client_.SetPort(peer_->Port());
    client_.SetUserName("alice");
    client_.SetPassword("wonderland");
    client_.SetDataDirectory(Data());
    client_.SetTempDirectory(stage_.dir());
    trace_.Attach(client_);
  }
  std::string Data() const { return stage_.dir() + "/data"; }
  bool Run(const std::function<bool()>& start) {
    trace_.Reset();
    if (!start()) return false;
    return trace_.WaitEnd(client_);
  }
  std::vector<std::string> StoredFiles() {
    std::vector<std::string> contents;
    for (const std::string& name : client_.FileList()) contents.push_back(mailfix::ReadFile(name));
    return contents;
  }
  bool TempFilesLeft() const {
    for (const auto& e : fs::directory_iterator(stage_.dir()))
      if (e.path().extension() == ".tmp") return true;
    return false;
  }

  // Before dovecot starts: a certificate for it, where a test wants TLS.
  virtual void Prepare() {}

  kvtest::Stage stage_;
  std::string cert_, key_;
  std::unique_ptr<DovecotPeer> peer_;
  Trace trace_;
  TAPop3Client client_;
};

// dovecot offering STLS with a certificate for mail.kelvane.test from the test's own
// authority, which the client trusts through SSL_CERT_FILE.
class Pop3DovecotTls : public Pop3Dovecot {
 protected:
  void Prepare() override {
    ca_ = std::make_unique<mailtest::TestCa>(stage_.dir() + "/ca");
    if (!ca_->Ok()) GTEST_SKIP() << "openssl cannot make certificates here";
    ASSERT_TRUE(ca_->Issue(CertifiedName(), &key_, &cert_));
    chmod((stage_.dir() + "/ca").c_str(), 0755);
    ca_->Trust();
  }
  virtual std::string CertifiedName() const { return "mail.kelvane.test"; }
  std::unique_ptr<mailtest::TestCa> ca_;
};

class Pop3DovecotOtherName : public Pop3DovecotTls {
 protected:
  std::string CertifiedName() const override { return "other.kelvane.test"; }
};

TEST_F(Pop3Dovecot, ReceivesAllAndDeletes) {
  peer_->Deliver("1.msg", kPlain);
  peer_->Deliver("2.msg", kNoId);
  peer_->Deliver("3.msg", BigMessage());
  ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); })) << trace_.All();
  EXPECT_EQ(client_.ErrorCode(), peSuccess) << client_.ErrorText() << "\n" << trace_.All();
  EXPECT_EQ(trace_.stats, 3);
  ASSERT_EQ(client_.FileList().size(), 3u) << trace_.All() << peer_->Log();
  // dovecot lists in delivery order; each arrives as delivered (dots restored).
  std::vector<std::string> stored = StoredFiles();
  std::vector<std::string> expected = {Stored(kPlain), Stored(kNoId), Stored(BigMessage())};
  std::sort(stored.begin(), stored.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored, expected);
  for (const std::string& name : client_.FileList()) {
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(Data()));
    EXPECT_EQ(fs::path(name).extension(), ".in");
    struct stat st {};
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(peer_->Count(), 0);  // DeleteMode: fetched whole, then deleted
  EXPECT_FALSE(TempFilesLeft());
  const std::vector<std::string> commands = trace_.Commands();
  // CAPA asks whether the server offers STLS (this one does not); then the login.
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
            (std::vector<std::string>{"CAPA", "USER alice", "PASS ****", "STAT"}));
  EXPECT_EQ(trace_.All().find("wonderland"), std::string::npos);
  EXPECT_EQ(trace_.successes.size(), 3u);

  // An empty mailbox: STAT, then QUIT, nothing stored.
  ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); }));
  EXPECT_EQ(trace_.stats, 0);
  EXPECT_EQ(trace_.Commands().back(), "QUIT");
  EXPECT_EQ(client_.FileList().size(), 3u);
}

TEST_F(Pop3Dovecot, UidlModeFetchesOnlyNewMessages) {
  client_.SetUidlMode(true);
  client_.SetDeleteMode(false);
  peer_->Deliver("1.msg", kPlain);
  peer_->Deliver("2.msg", kNoId);
  ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); }));
  EXPECT_EQ(client_.ErrorCode(), peSuccess) << trace_.All();
  ASSERT_EQ(client_.UidlList().size(), 2u);
  ASSERT_EQ(client_.FileList().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string file = mailfix::ReadFile(client_.FileList()[i]);
    // The stored header carries the message's id on the server.
    EXPECT_NE(file.find("Message-Id: " + client_.UidlList()[i] + "\r\n"), std::string::npos);
    EXPECT_EQ(file.find("<first@example.test>"), std::string::npos);
  }
  EXPECT_EQ(peer_->Count(), 2);

  // Known ids (even in other letter case) are passed over without a LIST.
  for (std::string& id : client_.UidlList())
    std::transform(id.begin(), id.end(), id.begin(), ::tolower);
  peer_->Deliver("3.msg", kNoId);
  ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); }));
  EXPECT_EQ(client_.FileList().size(), 3u);
  EXPECT_EQ(client_.UidlList().size(), 3u);
  EXPECT_EQ(trace_.lists.size(), 1u);
  EXPECT_EQ(trace_.lists[0].first, 3);
}

TEST_F(Pop3Dovecot, LoginMethods) {
  peer_->Deliver("1.msg", kNoId);
  client_.OnGetMd5Digest = [](TAPop3Client*, const std::string& stamp, const std::string& password,
                              std::string& digest) { digest = Md5Hex(stamp + password); };
  client_.OnGetCramMd5Digest = [](TAPop3Client*, const std::string& stamp,
                                  const std::string& password, std::string& digest) {
    digest = mailfix::HmacMd5Hex(password, stamp);
  };
  const std::pair<TAPop3ClientAuthMethod, const char*> methods[] = {{paApop, "APOP alice ****"},
                                                                    {paPlain, "AUTH PLAIN ****"},
                                                                    {paLogin, "AUTH LOGIN"},
                                                                    {paCramMd5, "AUTH CRAM-MD5"}};
  for (const auto& [method, first] : methods) {
    SCOPED_TRACE(first);
    client_.SetAuthMethod(method);
    ASSERT_TRUE(Run([&] { return client_.Login(); }));
    EXPECT_EQ(client_.ErrorCode(), peSuccess) << trace_.All() << peer_->Log();
    const std::vector<std::string> commands = trace_.Commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "CAPA");
    EXPECT_EQ(commands[1], first);
    EXPECT_EQ(commands.back(), "QUIT");
    const std::string all = trace_.All();
    EXPECT_EQ(all.find("wonderland"), std::string::npos);
    EXPECT_EQ(all.find(EncodeBase64("wonderland", 10).substr(0, 12)), std::string::npos);
  }
  client_.SetAuthMethod(paDefault);
  client_.SetPassword("wrong");
  ASSERT_TRUE(Run([&] { return client_.Login(); }));
  EXPECT_EQ(client_.ErrorCode(), peLoginFailed);
  EXPECT_EQ(client_.ErrorText(), "Login failed; Invalid Password");
  EXPECT_EQ(trace_.Commands().back(), "QUIT");
}

// RFC 1939 puts the APOP timestamp in the greeting, not at its end: dovecot's greeting is
// rewritten on its way to put its stamp elsewhere, and the login must still succeed.
TEST_F(Pop3Dovecot, ApopFindsTheStampWhereverTheGreetingHasIt) {
  client_.OnGetMd5Digest = [](TAPop3Client*, const std::string& stamp, const std::string& password,
                              std::string& digest) { digest = Md5Hex(stamp + password); };
  client_.SetAuthMethod(paApop);
  for (const std::string form :
       {"+OK %s ready\r\n", "+OK server %s ready for you\r\n", "+OK ready %s\r\n"}) {
    SCOPED_TRACE(form);
    mailtest::CapturingRelay relay;
    std::atomic<bool> greeted{false};
    relay.FromServerFilter = [&](std::string d) {
      const size_t open = d.find('<'), close = d.find('>');
      if (greeted || open == std::string::npos || close == std::string::npos) return d;
      greeted = true;
      std::string greeting = form;
      greeting.replace(greeting.find("%s"), 2, d.substr(open, close - open + 1));
      return greeting + d.substr(d.find('\n') + 1);
    };
    ASSERT_TRUE(relay.Start(peer_->Port(), "127.0.0.1"));
    client_.SetPort(relay.Port());
    ASSERT_TRUE(Run([&] { return client_.Login(); }));
    EXPECT_TRUE(greeted);
    EXPECT_EQ(client_.ErrorCode(), peSuccess) << trace_.All() << peer_->Log();
  }
}

TEST_F(Pop3Dovecot, SingleMessagesTopDeleteAndBatches) {
  client_.SetUidlMode(false);
  peer_->Deliver("1.msg", kPlain);
  peer_->Deliver("2.msg", kNoId);
  peer_->Deliver("3.msg", BigMessage());
  // The header alone, by TOP; nothing is deleted.
  ASSERT_TRUE(Run([&] { return client_.ReceiveMessage(1, 0); }));
  ASSERT_EQ(client_.FileList().size(), 1u) << trace_.All();
  const std::string head = mailfix::ReadFile(client_.FileList()[0]);
  EXPECT_EQ(head.find("Hello Alice"), std::string::npos);
  EXPECT_EQ(head.rfind("From: a@example.test\r\n", 0), 0u);
  EXPECT_EQ(peer_->Count(), 3);

  // Size limit: the big message is listed and skipped, with its number and size said.
  client_.SetMaxMessageSize(1000);
  client_.SetDeleteMode(false);
  ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); }));
  EXPECT_EQ(trace_.lists.size(), 3u);
  EXPECT_EQ(trace_.successes.size(), 2u);
  EXPECT_EQ(client_.ErrorText(),
            "Message 3 has " + std::to_string(trace_.lists[2].second) +
                " octets, more than the limit of 1000; it stays on the server");
  for (const std::string& c : trace_.Commands()) EXPECT_NE(c, "RETR 3");
  client_.SetMaxMessageSize(0);

  // Delete by unique id (looked up in the UIDL list).
  std::string uid3;
  {
    TAPop3Client lister;
    lister.SetAddress("127.0.0.1");
    lister.SetPort(peer_->Port());
    lister.SetUserName("alice");
    lister.SetPassword("wonderland");
    lister.SetUidlMode(true);
    lister.SetDeleteMode(false);
    lister.SetDataDirectory(Data());
    lister.SetTempDirectory(stage_.dir());
    Trace t;
    t.Attach(lister);
    lister.OnUidl = [&](TAPop3Client*, int index, const std::string& uid, bool& handled) {
      if (index == 3) uid3 = uid;
      handled = false;
    };
    ASSERT_TRUE(lister.ReceiveAll());
    ASSERT_TRUE(t.WaitEnd(lister));
  }
  ASSERT_FALSE(uid3.empty());
  ASSERT_TRUE(Run([&] { return client_.DeleteMessage(uid3); }));
  EXPECT_EQ(client_.ErrorCode(), peSuccess) << trace_.All();
  EXPECT_EQ(peer_->Count(), 2);

  // A batch: fetch 2, delete 1, an id the server does not know (passed over with an error),
  // delete 2.
  const size_t before = client_.FileList().size();
  client_.AddBatchOrder("2", false, true);
  client_.AddBatchOrder("1", false, false);
  client_.AddBatchOrder("no-such-id", true, true);
  client_.AddBatchOrder("2", false, false);
  ASSERT_TRUE(Run([&] { return client_.RunBatch(); }));
  EXPECT_EQ(client_.FileList().size(), before + 1);
  EXPECT_EQ(client_.BatchCount(), 0);
  EXPECT_EQ(client_.ErrorText(), "No single message has the unique id \"no-such-id\"");
  EXPECT_EQ(peer_->Count(), 0);
  EXPECT_EQ(mailfix::ReadFile(client_.FileList().back()), Stored(kNoId));
}

// Changes dovecot's replies on the way as servers of other makes send them: the sizes of
// STAT and LIST lowered by Less (a server that counts a line end as one byte), and with
// Stall the message's data held back once the bytes LIST gave have passed.
class ListShaper {
 public:
  ListShaper(int64_t Less, bool Stall) : less_(Less), stall_(Stall) {}
  std::string operator()(const std::string& piece) {
    // A reply "+OK number size" (STAT's and LIST's) is told by its shape.
    const size_t blank = piece.rfind(' ');
    const bool sizes = piece.rfind("+OK ", 0) == 0 && piece.size() < 40 &&
                       piece.find_first_not_of("0123456789 ", 4) == piece.size() - 2 &&
                       piece.compare(piece.size() - 2, 2, "\r\n") == 0 && blank > 4;
    if (sizes) {
      const int64_t size = std::stoll(piece.substr(blank + 1)) - less_;
      left_ = size;  // the next reply is the data of RETR
      statusPassed_ = false;
      return piece.substr(0, blank + 1) + std::to_string(size) + "\r\n";
    }
    if (!stall_ || left_ < 0) return piece;
    size_t at = 0;
    if (!statusPassed_) {
      const size_t lf = piece.find('\n');
      if (lf == std::string::npos) return piece;
      at = lf + 1;
      statusPassed_ = true;
    }
    if (static_cast<int64_t>(piece.size() - at) < left_) {
      left_ -= static_cast<int64_t>(piece.size() - at);
      return piece;
    }
    const size_t cut = at + static_cast<size_t>(left_);
    left_ = -1;
    return piece.substr(0, cut) + mailtest::CapturingRelay::kPause + piece.substr(cut);
  }

 private:
  int64_t less_;
  bool stall_;
  int64_t left_ = -1;
  bool statusPassed_ = false;
};

// A message is complete at its end line, whatever LIST says: dovecot gives the exact size
// of RFC 1939 and doubles the dots of the message's dot lines, so the wire is longer than
// LIST; behind a relay that lowers LIST as a server counting a line end as one byte would,
// still more. A pause past the time-out after the counted bytes stores nothing and leaves
// the message on the server; DELE comes only once the stored file is whole and closed.
TEST_F(Pop3Dovecot, AMessageIsStoredWholeBeforeItIsDeleted) {
  const std::string message = CountedMessage(true);
  peer_->Deliver("1.msg", message);
  const struct {
    const char* name;
    int64_t less;
    bool stall;
  } cases[] = {
      {"the exact size with dot lines, a stall after it", 0, true},
      {"LIST counting a line end as one byte, a stall after it", Lines(message), true},
      {"LIST counting a line end as one byte", Lines(message), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListShaper shaper(c.less, c.stall);
    mailtest::CapturingRelay relay;
    relay.FromServerFilter = [&](const std::string& piece) { return shaper(piece); };
    relay.PauseMs = TAPop3Client::TransferTimeoutMs + 2000;
    ASSERT_TRUE(relay.Start(peer_->Port()));
    client_.SetPort(relay.Port());
    client_.FileList().clear();
    DeleteWatch watch(client_, Data(), Stored(message));
    ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); })) << trace_.All();
    if (c.stall) {
      EXPECT_EQ(client_.ErrorCode(), peTransferError) << trace_.All();
      EXPECT_EQ(client_.ErrorText(), "Message 1 stopped before its end; it stays on the server");
      EXPECT_TRUE(client_.FileList().empty());
      EXPECT_TRUE(watch.Seen().empty());
      EXPECT_EQ(peer_->Count(), 1);
    } else {
      EXPECT_EQ(client_.ErrorCode(), peSuccess) << client_.ErrorText() << "\n" << trace_.All();
      ASSERT_EQ(client_.FileList().size(), 1u) << trace_.All();
      EXPECT_EQ(mailfix::ReadFile(client_.FileList()[0]), Stored(message));
      EXPECT_EQ(watch.Seen(), std::vector<std::string>{"DELE 1: whole, closed and on the disk"});
      EXPECT_EQ(peer_->Count(), 0);
    }
    EXPECT_FALSE(TempFilesLeft());
  }
}

// The copy of a message into its file, with the read of the temporary file failing (EIO)
// against dovecot: nothing is stored, the failure says why and which message, and the
// message stays on the server; a fetch afterwards stores it whole.
TEST_F(Pop3Dovecot, AReadThatFailsWhileStoringKeepsTheMessageOnTheServer) {
  peer_->Deliver("1.msg", BigMessage());
  // A fetch that deletes nothing counts the calls: the copy's first read is the first read of
  // the temporary file after the message's own file was made in the data folder.
  client_.SetDeleteMode(false);
  long copyRead = 0;
  {
    kvtest::ArmedCalls counting;
    ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); })) << trace_.All();
    counting.Disarm();
    bool made = false;
    const std::vector<kvtest::FileCallRecord> calls = counting.Calls();
    for (size_t i = 0; i < calls.size() && copyRead == 0; ++i) {
      const std::string& what = calls[i].what;
      made |= calls[i].call == kvtest::FileCall::Open && what.find(Data() + "/") != what.npos;
      if (made && calls[i].call == kvtest::FileCall::Read && what.find(".tmp") != what.npos)
        copyRead = static_cast<long>(i) + 1;
    }
  }
  ASSERT_GT(copyRead, 0);
  for (const std::string& name : client_.FileList()) fs::remove(name);
  client_.FileList().clear();

  client_.SetDeleteMode(true);
  {
    kvtest::ArmedCalls failing(copyRead, EIO);
    ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); })) << trace_.All();
    failing.Disarm();
    ASSERT_TRUE(failing.Fired());
    EXPECT_NE(failing.FiredCall().what.find(".tmp"), std::string::npos) << failing.FiredCall().what;
  }
  EXPECT_EQ(client_.ErrorCode(), peFileError);
  EXPECT_EQ(client_.ErrorText(),
            "Cannot store message 1 in " + Data() + ": Input/output error; it stays on the server");
  EXPECT_TRUE(client_.FileList().empty());
  EXPECT_TRUE(fs::is_empty(Data()));
  EXPECT_EQ(peer_->Count(), 1) << "the message was deleted on the server";
  EXPECT_FALSE(TempFilesLeft());

  ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); })) << trace_.All();
  const std::vector<std::string> stored = StoredFiles();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0] == Stored(BigMessage())) << stored[0].size() << " bytes stored";
  EXPECT_EQ(peer_->Count(), 0);
}

// The rule SMTP's AUTH keeps (SmtpClientNetTest.NoPasswordCrossesTheNetworkInTheClear): a
// password, or anything it can be read from (PASS, AUTH PLAIN, AUTH LOGIN), goes only over
// TLS or to a server on this machine. Digests (APOP) may go anywhere.
TEST_F(Pop3Dovecot, NoPasswordCrossesTheNetworkInTheClear) {
  ASSERT_EQ(kvtest::runCommand(
                {"ip", "addr", "add", std::string(mailtest::kFarAddress) + "/32", "dev", "lo"}),
            0);
  client_.OnGetMd5Digest = [](TAPop3Client*, const std::string& stamp, const std::string& password,
                              std::string& digest) { digest = Md5Hex(stamp + password); };
  const struct {
    TAPop3ClientAuthMethod method;
    std::string address;  // where the client meets the relay to dovecot
    bool loggedIn;
  } cases[] = {
      {paDefault, mailtest::kFarAddress, false},
      {paPlain, mailtest::kFarAddress, false},
      {paLogin, mailtest::kFarAddress, false},
      {paApop, mailtest::kFarAddress, true},
      {paDefault, "127.0.0.1", true},
      {paLogin, "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " at " + c.address);
    mailtest::CapturingRelay relay;
    ASSERT_TRUE(relay.Start(peer_->Port(), c.address));
    client_.SetAddress(c.address);
    client_.SetPort(relay.Port());
    client_.SetAuthMethod(c.method);
    ASSERT_TRUE(Run([&] { return client_.Login(); }));
    EXPECT_EQ(trace_.Commands().back(), "QUIT");
    if (c.loggedIn) {
      EXPECT_EQ(client_.ErrorCode(), peSuccess) << trace_.All() << peer_->Log();
      continue;
    }
    EXPECT_EQ(client_.ErrorCode(), peLoginFailed);
    EXPECT_EQ(client_.ErrorText(), mail::kNoEncryption);
    const std::string wire = relay.FromClient();
    EXPECT_EQ(wire, "CAPA\r\nQUIT\r\n");
  }
}

TEST_F(Pop3DovecotTls, StlsTakenOutOfTheOfferGetsNoPassword) {
  ASSERT_EQ(kvtest::runCommand(
                {"ip", "addr", "add", std::string(mailtest::kFarAddress) + "/32", "dev", "lo"}),
            0);
  for (const TAPop3ClientAuthMethod method : {paDefault, paPlain, paLogin}) {
    SCOPED_TRACE(method);
    mailtest::CapturingRelay relay;
    relay.FromServerFilter = [](std::string d) {
      for (size_t at; (at = d.find("\r\nSTLS\r\n")) != std::string::npos;) d.erase(at, 6);
      return d;
    };
    ASSERT_TRUE(relay.Start(peer_->Port(), mailtest::kFarAddress));
    client_.SetAddress(mailtest::kFarAddress);
    client_.SetPort(relay.Port());
    client_.SetAuthMethod(method);
    ASSERT_TRUE(Run([&] { return client_.Login(); }));
    EXPECT_NE(relay.FromServer().find("STLS"), std::string::npos);
    EXPECT_EQ(client_.ErrorCode(), peLoginFailed);
    EXPECT_EQ(client_.ErrorText(), mail::kNoEncryption);
    EXPECT_EQ(relay.FromClient(), "CAPA\r\nQUIT\r\n");
  }
}

TEST_F(Pop3DovecotTls, StlsBeforeTheLogin) {
  peer_->Deliver("1.msg", kPlain);
  client_.SetHost("mail.kelvane.test");  // the name checked; Address is where it connects
  for (const TAPop3ClientAuthMethod method : {paDefault, paPlain}) {
    SCOPED_TRACE(method);
    client_.SetAuthMethod(method);
    client_.SetDeleteMode(method == paPlain);
    ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); }));
    EXPECT_EQ(client_.ErrorCode(), peSuccess) << trace_.All() << peer_->Log();
    EXPECT_TRUE(client_.Secure());
    const std::vector<std::string> commands = trace_.Commands();
    ASSERT_GE(commands.size(), 3u) << trace_.All();
    EXPECT_EQ(commands[0], "CAPA");
    EXPECT_EQ(commands[1], "STLS");
    ASSERT_EQ(client_.FileList().size(), method == paPlain ? 2u : 1u);
    EXPECT_EQ(mailfix::ReadFile(client_.FileList().back()), Stored(kPlain));
  }
}

TEST_F(Pop3DovecotOtherName, CertificateForAnotherNameEndsBeforeTheLogin) {
  peer_->Deliver("1.msg", kPlain);
  client_.SetHost("mail.kelvane.test");
  ASSERT_TRUE(Run([&] { return client_.ReceiveAll(); }));
  EXPECT_EQ(client_.ErrorCode(), peGeneralError);
  EXPECT_EQ(client_.ErrorText().rfind("certificate of 'mail.kelvane.test' refused: ", 0), 0u)
      << client_.ErrorText();
  EXPECT_EQ(trace_.Commands(), (std::vector<std::string>{"CAPA", "STLS"}));
  EXPECT_TRUE(client_.FileList().empty());
  EXPECT_EQ(peer_->Count(), 1);
}

// ---------------------------------------------------------------------------------------
// A scripted server for the replies dovecot gives only on demand

// Two messages; RETR of the first is refused.
std::string TwoMessages(const std::string& line) {
  if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0) return "+ok\r\n";
  if (line == "STAT") return "+OK 2 40\r\n";
  if (line == "LIST 1" || line == "LIST 2") return "+OK " + line.substr(5) + " 20\r\n";
  if (line == "RETR 1") return "-ERR message locked\r\n";
  if (line == "RETR 2")
    return std::string("+OK 20 octets\r\nSubject: two\r\n") + ScriptedPop3Server::kPause +
           "\r\nbody\r\n.\r\n";
  if (line.rfind("DELE", 0) == 0) return "+OK deleted\r\n";
  if (line == "QUIT") return "+OK bye\r\n";
  return "-ERR unknown\r\n";
}

class Pop3Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(stage_.dir() + "/data");
    client_.SetAddress("127.0.0.1");
    client_.SetUserName("user");
    client_.SetPassword("pw");
    client_.SetDataDirectory(stage_.dir() + "/data");
    client_.SetTempDirectory(stage_.dir());
    trace_.Attach(client_);
  }
  bool Run(ScriptedPop3Server& server, const std::function<bool()>& start) {
    return trace_.Run(server, client_, start);
  }
  kvtest::Stage stage_;
  Trace trace_;
  TAPop3Client client_;
};

TEST_F(Pop3Scripted, RefusedTransferGoesOnWithTheNextMessage) {
  ScriptedPop3Server server;
  server.Respond = TwoMessages;
  ASSERT_TRUE(Run(server, [&] { return client_.ReceiveAll(); }));
  ASSERT_FALSE(trace_.errors.empty()) << trace_.All();
  EXPECT_EQ(trace_.errors[0], "7 the server refused \"RETR 1\": -ERR message locked");
  ASSERT_EQ(client_.FileList().size(), 1u) << trace_.All();
  EXPECT_EQ(mailfix::ReadFile(client_.FileList()[0]), "Subject: two\r\n\r\nbody\r\n");
  const std::vector<std::string> commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE 1"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DELE 2"), 1);
  for (const auto& e : fs::directory_iterator(stage_.dir()))
    EXPECT_NE(e.path().extension(), ".tmp");

  // With StopOnError the dialogue ends at the refusal.
  TAPop3Client stopping;
  Trace t;
  t.Attach(stopping);
  stopping.SetAddress("127.0.0.1");
  stopping.SetStopOnError(true);
  stopping.SetDataDirectory(stage_.dir() + "/data");
  stopping.SetTempDirectory(stage_.dir());
  ScriptedPop3Server second;
  second.Respond = TwoMessages;
  ASSERT_TRUE(second.Start());
  stopping.SetPort(second.Port());
  ASSERT_TRUE(stopping.ReceiveAll());
  ASSERT_TRUE(t.WaitEnd(stopping));
  second.Wait();
  const std::vector<std::string> sent = second.Commands();
  EXPECT_EQ(sent.back(), "QUIT");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "RETR 2"), 0);
}

TEST_F(Pop3Scripted, EveryAddressOfTheServersNameIsTried) {
  // As the notification does: nothing listens on 127.0.0.9, the server is reached on
  // 127.0.0.5, and either address may come first.
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no private network here";
  const std::string orders[] = {"127.0.0.9 mail.kelvane.test\n127.0.0.5 mail.kelvane.test\n",
                                "127.0.0.5 mail.kelvane.test\n127.0.0.9 mail.kelvane.test\n"};
  for (const std::string& hosts : orders) {
    SCOPED_TRACE(hosts);
    const std::string dir = stage_.dir() + "/names-" + std::to_string(&hosts - orders);
    fs::create_directories(dir);
    const int code = mailtest::InPrivateNetwork(dir, hosts, "nameserver 127.0.0.1\n", [&] {
      ScriptedPop3Server server;
      server.Respond = TwoMessages;
      mailtest::CapturingRelay relay;
      if (!server.Start() || !relay.Start(server.Port(), "127.0.0.5")) return 80;
      client_.SetAddress("");
      client_.SetHost("mail.kelvane.test");
      client_.SetPort(relay.Port());
      if (!client_.Login() || !trace_.WaitEnd(client_)) return 1;
      if (client_.ErrorCode() != peSuccess) {
        std::fprintf(stderr, "%s", trace_.All().c_str());
        return 2;
      }
      return 0;
    });
    EXPECT_EQ(code, 0) << "1: no end, 2: no login, 80: no server, 90 and up: no namespace";
  }
}

TEST_F(Pop3Scripted, ACapabilityListOfMillionsOfEmptyLinesIsHeldInProportion) {
  // The list is looked through for STLS where it lies, never copied line by line: 15 MB of
  // line feeds (as much as a reply may hold) cost some ten times their size with the server's
  // copies, not over 40. The dialogue runs in a child, whose peak resident size starts from where
  // it was forked.
  constexpr size_t kFeeds = 15u << 20;
  const auto peak = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0ull;
  };
  const pid_t pid = fork();
  if (pid == 0) {
    const auto capa =
        std::make_shared<std::string>("+OK\r\n" + std::string(kFeeds, '\n') + "USER\r\n.\r\n");
    ScriptedPop3Server server;
    server.Respond = [capa](const std::string& line) -> std::string {
      return line == "CAPA" ? *capa : "+OK\r\n";
    };
    TAPop3Client c;
    c.SetAddress("127.0.0.1");
    c.SetUserName("user");
    c.SetPassword("pw");
    const auto before = peak();
    if (!server.Start()) _exit(80);
    c.SetPort(server.Port());
    if (!c.Login()) _exit(1);
    for (int waited = 0; c.Busy() && waited < 60000; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (c.Busy() || c.ErrorCode() != peSuccess) _exit(2);
    const double perByte = static_cast<double>(peak() - before) / kFeeds;
    std::fprintf(stderr, "%.2f bytes per reply byte\n", perByte);
    _exit(perByte < 20 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no start, 2: no login, 3: too much memory held";
}

TEST_F(Pop3Scripted, BatchByUniqueIdReadsTheListingOnce) {
  // Ids are matched without regard to case, an id two lines name (Alpha, ALPHA) names no
  // single message, and lines that are not "number id" (a listing padded with a million
  // empty lines among them) are passed over.
  const std::string listing = "+OK\r\n1 Alpha\r\n" + std::string(1 << 20, '\n') +
                              "2 beta\r\n3 ALPHA\r\nnonsense\r\n4 gamma\r\n.\r\n";
  ScriptedPop3Server server;
  server.Respond = [&](const std::string& line) -> std::string {
    if (line == "UIDL") return listing;
    if (line == "CAPA") return "-ERR\r\n";
    if (line == "QUIT") return "+OK bye\r\n";
    return "+OK\r\n";
  };
  for (const char* id : {"alpha", " GAMMA ", "missing", "Beta"})
    client_.AddBatchOrder(id, true, false);
  ASSERT_TRUE(Run(server, [&] { return client_.RunBatch(); })) << trace_.All().substr(0, 2000);
  EXPECT_EQ(client_.ErrorText(), "No single message has the unique id \"missing\"");
  std::vector<std::string> deletes;
  for (const std::string& c : server.Commands())
    if (c.rfind("DELE", 0) == 0) deletes.push_back(c);
  // An order that names no single message is passed over; the batch goes on.
  EXPECT_EQ(deletes, (std::vector<std::string>{"DELE 4", "DELE 2"}));
  EXPECT_NE(trace_.All().find("No single message has the unique id \"alpha\""), std::string::npos);
}

TEST_F(Pop3Scripted, RefusedUidlAndUnsafeLoginData) {
  ScriptedPop3Server server;
  server.Greeting = std::string("+OK re") + ScriptedPop3Server::kPause + "ady\r\n";
  server.Respond = [](const std::string& line) -> std::string {
    if (line == "UIDL") return "-ERR not supported\r\n";
    if (line == "CAPA") return "+OK\r\nUSER\r\nUIDL\r\n.\r\n";
    if (line == "QUIT") return "+OK\r\n";
    return "+OK\r\n";
  };
  ASSERT_TRUE(Run(server, [&] { return client_.DeleteMessage(std::string("some-id")); }));
  EXPECT_EQ(client_.ErrorCode(), peInvalidCommand);
  EXPECT_EQ(server.Commands(),
            (std::vector<std::string>{"CAPA", "USER user", "PASS pw", "UIDL", "QUIT"}));

  client_.SetUserName("user\r\nDELE 1");
  EXPECT_FALSE(client_.Login());
  EXPECT_EQ(client_.ErrorCode(), peLoginFailed);
}

TEST_F(Pop3Scripted, EndlessTransferIsStoppedAndItsFileRemoved) {
  // LIST announces 59 bytes, RETR streams without end: the transfer stops once it runs far
  // past the announced size, with MaxMessageSize or without, and leaves no file behind.
  for (const int maxSize : {0, 1000}) {
    SCOPED_TRACE(maxSize);
    ScriptedPop3Server server;
    server.Respond = [](const std::string& line) -> std::string {
      if (line == "LIST 1") return "+OK 1 59\r\n";
      if (line == "RETR 1") return ScriptedPop3Server::kEndless;
      if (line == "STAT") return "+OK 1 59\r\n";
      return TwoMessages(line);
    };
    client_.SetMaxMessageSize(maxSize);
    trace_.Reset();
    ASSERT_TRUE(Run(server, [&] { return client_.ReceiveAll(); }));
    EXPECT_EQ(client_.ErrorCode(), peTransferError) << trace_.All();
    EXPECT_EQ(client_.ErrorText(), "Message larger than its announced size; transfer stopped");
    EXPECT_LT(server.Streamed(), TAPop3Client::TransferLimit(59, maxSize) + (8 << 20));
    EXPECT_TRUE(client_.FileList().empty());
    for (const auto& e : fs::directory_iterator(stage_.dir()))
      EXPECT_NE(e.path().extension(), ".tmp");
    for (const auto& e : fs::directory_iterator(stage_.dir() + "/data"))
      ADD_FAILURE() << "stored: " << e.path();
  }
}

TEST_F(Pop3Scripted, AReplyWithoutEndStopsAtTheReplyLimit) {
  // The capability list never ends: the session ends at the 16 MB of a reply, not at memory.
  ScriptedPop3Server server;
  server.Respond = [](const std::string& line) -> std::string {
    if (line == "CAPA") return ScriptedPop3Server::kEndless;
    return TwoMessages(line);
  };
  ASSERT_TRUE(Run(server, [&] { return client_.Login(); })) << trace_.All().substr(0, 500);
  EXPECT_EQ(client_.ErrorCode(), peGeneralError);
  EXPECT_EQ(client_.ErrorText(), "the server's reply was too long");
  EXPECT_LT(server.Streamed(), int64_t{TAPop3Client::MaxReplySize} + (8 << 20));
  // However fast the server sends, a read takes a piece at a time: the limit is looked at
  // before memory fills.
  std::lock_guard<std::mutex> g(trace_.lock);
  for (const auto& [direction, text] : trace_.debug) EXPECT_LE(text.size(), 96u * 1024);
}

// The socket's deadline counts whole milliseconds of the steady clock. One taken from the
// reply clock ends after the clock's end at whatever fraction of a millisecond the reply
// was awaited from: were it a fraction early, a silent server's end would be told as a
// failed receive, not as the reply's time.
TEST(ReplyClock, ADeadlineOfWholeMillisecondsNeverEndsBeforeIt) {
  using namespace std::chrono;
  const auto wholeMs = [] {
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  };
  const auto fraction = [] {
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() % 1000;
  };
  for (int from = 0; from < 1000; from += 10) {
    for (int limit : {1, 2, 5}) {
      // Into the next millisecond, then to the fraction.
      for (const int64_t now = wholeMs(); wholeMs() == now;) {
      }
      while (fraction() < from) {
      }
      mail::ReplyClock clock(limit);
      clock.Start();
      const int64_t at = wholeMs() + clock.LeftMs() + 1;
      while (wholeMs() < at) {
      }
      EXPECT_TRUE(clock.Expired()) << from << " us into a millisecond, " << limit << " ms";
    }
  }
}

TEST_F(Pop3Scripted, ATricklingReplyGetsItsTimeAndNoMore) {
  // A greeting of one byte every two seconds: the socket never falls idle for AutoClose,
  // yet the reply gets its minute and the dialogue ends there, with no command sent.
  ScriptedPop3Server server;
  server.Greeting = "+OK " + std::string(200, 'x') + "\r\n";
  server.TrickleMs = 2000;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Start());
  client_.SetPort(server.Port());
  ASSERT_TRUE(client_.Login());
  ASSERT_TRUE(trace_.WaitEnd(client_, 120)) << trace_.All();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(smtp::kReplyTotalMs));
  EXPECT_LT(took, std::chrono::milliseconds(smtp::kReplyTotalMs + 10000));
  EXPECT_EQ(client_.ErrorCode(), peGeneralError);
  EXPECT_EQ(client_.ErrorText(), "the server did not answer within 60 s");
  EXPECT_TRUE(server.Commands().empty());
}

TEST_F(Pop3Scripted, AServerThatEndsItsLinesWithABareLfIsUnderstood) {
  ScriptedPop3Server server;
  server.Greeting = "+OK ready\n";
  server.Respond = [](const std::string& line) -> std::string {
    if (line == "CAPA") return "+OK\nUSER\n.\n";
    if (line == "QUIT") return "+OK bye\n";
    return "+OK\n";
  };
  ASSERT_TRUE(Run(server, [&] { return client_.Login(); })) << trace_.All();
  EXPECT_EQ(client_.ErrorCode(), peSuccess) << client_.ErrorText();
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"CAPA", "USER user", "PASS pw", "QUIT"}));

  // Messages too (the sent texts end with their end mark), stored with CR LF line ends, at
  // once rather than after the idle close.
  client_.Socket().SetAutoClose(20);
  const struct {
    const char* name;
    std::string sent, stored;
  } messages[] = {
      {"lines", "Subject: a\n\nbody\n..dot\nend\n.\n", "Subject: a\r\n\r\nbody\r\n.dot\r\nend\r\n"},
      {"in pieces", std::string("Subject: b\n\nx\n") + ScriptedPop3Server::kPause + ".\n",
       "Subject: b\r\n\r\nx\r\n"},
      {"empty", ".\n", ""},
  };
  for (const auto& m : messages) {
    SCOPED_TRACE(m.name);
    ScriptedPop3Server lf;
    lf.Greeting = "+OK ready\n";
    lf.Respond = [&](const std::string& line) -> std::string {
      if (line == "STAT") return "+OK 1 40\n";
      if (line == "LIST 1") return "+OK 1 40\n";
      if (line == "RETR 1") return "+OK message follows\n" + m.sent;
      if (line == "CAPA") return "+OK\nUSER\n.\n";
      return "+OK\n";
    };
    client_.FileList().clear();
    trace_.Reset();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Run(lf, [&] { return client_.ReceiveAll(); })) << trace_.All();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(client_.ErrorCode(), peSuccess) << client_.ErrorText();
    ASSERT_EQ(client_.FileList().size(), 1u) << trace_.All();
    EXPECT_EQ(mailfix::ReadFile(client_.FileList()[0]), m.stored);
    EXPECT_EQ(lf.Count("DELE 1"), 1);
  }
}

TEST_F(Pop3Scripted, TraceShowsARepliesLastByteBeforeABareLineEnd) {
  ScriptedPop3Server server;
  server.Greeting = "+OK ready\n";
  server.Respond = TwoMessages;
  ASSERT_TRUE(server.Start());
  client_.SetPort(server.Port());
  ASSERT_TRUE(client_.Login());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (trace_.All().find("-->") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(trace_.All().find("--> +OK ready\n"), std::string::npos) << trace_.All();
}

TEST_F(Pop3Scripted, UnstorableMessageIsNotDeleted) {
  ScriptedPop3Server server;
  server.Respond = TwoMessages;
  client_.SetDataDirectory(stage_.dir() + "/missing");
  ASSERT_TRUE(Run(server, [&] { return client_.ReceiveMessage(2); }));
  EXPECT_EQ(client_.ErrorCode(), peFileError);
  EXPECT_TRUE(client_.FileList().empty());
  for (const std::string& c : server.Commands()) EXPECT_NE(c.rfind("DELE", 0), 0u);
}

TEST_F(Pop3Scripted, FileNamesAreNeverReused) {
  // Two messages stored on one day by one thread: the counter tells them apart.
  ScriptedPop3Server server;
  server.Respond = [](const std::string& line) -> std::string {
    if (line == "RETR 1") return "+OK\r\nSubject: one\r\n\r\nfirst\r\n.\r\n";
    return TwoMessages(line);
  };
  client_.SetFileExtension(".msg");
  client_.SetDeleteMode(false);
  ASSERT_TRUE(Run(server, [&] { return client_.ReceiveAll(); }));
  ASSERT_EQ(client_.FileList().size(), 2u) << trace_.All();
  const std::string a = fs::path(client_.FileList()[0]).filename();
  const std::string b = fs::path(client_.FileList()[1]).filename();
  EXPECT_EQ(a.substr(a.size() - 7), "100.msg");
  EXPECT_EQ(b.substr(b.size() - 7), "101.msg");
  EXPECT_EQ(a.substr(0, a.size() - 7), b.substr(0, b.size() - 7));
  EXPECT_EQ(mailfix::ReadFile(client_.FileList()[0]), "Subject: one\r\n\r\nfirst\r\n");
}

TEST_F(Pop3Scripted, AMessageEndsOnlyAtItsEndLine) {
  // Servers send more than LIST gave: one that counts a line end as one byte, or one that
  // gives the exact size of a message whose dot lines it doubles. The message is complete
  // at its line "." only: a pause past the time-out, or the end of the connection, after
  // the counted bytes stores nothing and deletes nothing.
  enum Shape { kWhole, kStall, kCut };
  const struct {
    const char* name;
    bool dots, underCount;
    Shape shape;
  } cases[] = {
      {"LIST counting a line end as one byte", false, true, kWhole},
      {"the exact size with dot lines", true, false, kWhole},
      {"LIST counting a line end as one byte, a stall after it", false, true, kStall},
      {"the exact size with dot lines, a stall after it", true, false, kStall},
      {"the connection ends after the counted bytes", true, true, kCut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = CountedMessage(c.dots);
    const std::string wire = Stuffed(message);
    const int64_t listed =
        static_cast<int64_t>(message.size()) - (c.underCount ? Lines(message) : 0);
    const std::string size = std::to_string(listed);
    ScriptedPop3Server server;
    server.PauseMs = c.shape == kStall ? TAPop3Client::TransferTimeoutMs + 2000 : 100;
    if (c.shape == kCut) server.CloseAfterReplyTo = "RETR 1";
    server.Respond = [&](const std::string& line) -> std::string {
      if (line == "STAT" || line == "LIST 1") return "+OK 1 " + size + "\r\n";
      if (line != "RETR 1") return TwoMessages(line);
      const std::string counted = "+OK " + size + " octets\r\n" + wire.substr(0, listed);
      if (c.shape == kCut) return counted;
      return counted + ScriptedPop3Server::kPause + wire.substr(listed) + ".\r\n";
    };
    const std::string data = stage_.dir() + "/data-" + std::to_string(&c - cases);
    fs::create_directories(data);
    client_.SetDataDirectory(data);
    client_.FileList().clear();
    trace_.Reset();
    DeleteWatch watch(client_, data, message);
    ASSERT_TRUE(Run(server, [&] { return client_.ReceiveAll(); })) << trace_.All();
    if (c.shape == kWhole) {
      EXPECT_EQ(client_.ErrorCode(), peSuccess) << client_.ErrorText() << "\n" << trace_.All();
      ASSERT_EQ(client_.FileList().size(), 1u) << trace_.All();
      EXPECT_EQ(mailfix::ReadFile(client_.FileList()[0]), message);
      EXPECT_EQ(watch.Seen(), std::vector<std::string>{"DELE 1: whole, closed and on the disk"});
      EXPECT_EQ(server.Count("DELE 1"), 1);
    } else {
      EXPECT_EQ(client_.ErrorCode(), peTransferError) << trace_.All();
      EXPECT_EQ(client_.ErrorText(),
                c.shape == kStall
                    ? "Message 1 stopped before its end; it stays on the server"
                    : "Connection ended before the end of message 1; it stays on the server");
      EXPECT_TRUE(client_.FileList().empty());
      EXPECT_TRUE(fs::is_empty(data));
      EXPECT_TRUE(watch.Seen().empty());
      EXPECT_EQ(server.Count("DELE 1"), 0);
    }
    for (const auto& e : fs::directory_iterator(stage_.dir()))
      EXPECT_NE(e.path().extension(), ".tmp");
  }
}

TEST_F(Pop3Scripted, EachMessageTakesTheNameAfterTheLastOneMade) {
  // Three messages in one connection. Before the second, the first file is removed and the
  // name after it taken by another program; before the third, every name up to the counter
  // 99999. Names go on from the last one made: a removed name is not made again, a taken one
  // is passed over, and the counter runs past five digits.
  const std::string data = stage_.dir() + "/data";
  std::string stem;  // the first file's name without its counter and extension
  ScriptedPop3Server server;
  server.Respond = [&](const std::string& line) -> std::string {
    if (line == "STAT") return "+OK 3 60\r\n";
    if (line.rfind("LIST ", 0) == 0) return "+OK " + line.substr(5) + " 20\r\n";
    if (line.rfind("RETR ", 0) != 0) return TwoMessages(line);
    if (line == "RETR 2") {
      const std::string first = fs::directory_iterator(data)->path().string();
      stem = first.substr(0, first.size() - std::string("100.in").size());
      fs::remove(first);
      mailfix::WriteFile(stem + "101.in", "another program's\r\n");
    }
    if (line == "RETR 3")
      for (int counter = 100; counter < 100000; ++counter) {
        const int fd = open((stem + std::to_string(counter) + ".in").c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
      }
    return "+OK\r\nSubject: " + line.substr(5) + "\r\n\r\nbody\r\n.\r\n";
  };
  client_.SetDeleteMode(false);
  ASSERT_TRUE(Run(server, [&] { return client_.ReceiveAll(); })) << trace_.All();
  EXPECT_EQ(client_.ErrorCode(), peSuccess) << client_.ErrorText();
  ASSERT_FALSE(stem.empty());
  EXPECT_EQ(client_.FileList(),
            (std::vector<std::string>{stem + "100.in", stem + "102.in", stem + "100000.in"}));
  EXPECT_EQ(mailfix::ReadFile(stem + "101.in"), "another program's\r\n");
  EXPECT_EQ(mailfix::ReadFile(stem + "102.in"), "Subject: 2\r\n\r\nbody\r\n");
  EXPECT_EQ(mailfix::ReadFile(stem + "100000.in"), "Subject: 3\r\n\r\nbody\r\n");
}

TEST_F(Pop3Scripted, ABatchDoesNotDeleteAMessageItFailedToFetch) {
  // Orders to fetch 1, delete 1, fetch 2, delete 2, delete 3: when the fetch of 1 fails, its
  // delete is not carried out, and the orders after it are.
  const struct {
    const char* name;
    bool refused;   // the server refuses RETR 1
    int maxSize;    // MaxMessageSize; message 1 has 500 octets
    bool storable;  // the data folder exists
    std::vector<std::string> deletes;
  } cases[] = {
      {"the server refuses the fetch", true, 0, true, {"DELE 2", "DELE 3"}},
      {"the message is above MaxMessageSize", false, 100, true, {"DELE 2", "DELE 3"}},
      {"no file can be stored", false, 0, false, {"DELE 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPop3Server server;
    server.Respond = [&](const std::string& line) -> std::string {
      if (line == "LIST 1") return "+OK 1 500\r\n";
      if (line == "RETR 1" && c.refused) return "-ERR message locked\r\n";
      if (line.rfind("RETR ", 0) == 0) return "+OK\r\nSubject: x\r\n\r\nbody\r\n.\r\n";
      return TwoMessages(line);
    };
    client_.SetMaxMessageSize(c.maxSize);
    client_.SetDataDirectory(stage_.dir() + (c.storable ? "/data" : "/missing"));
    client_.ClearBatch();
    for (const auto& [number, fetch] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"1", false}, {"2", true}, {"2", false}, {"3", false}})
      client_.AddBatchOrder(number, false, fetch);
    trace_.Reset();
    ASSERT_TRUE(Run(server, [&] { return client_.RunBatch(); })) << trace_.All();
    std::vector<std::string> deletes;
    for (const std::string& command : server.Commands())
      if (command.rfind("DELE", 0) == 0) deletes.push_back(command);
    EXPECT_EQ(deletes, c.deletes) << trace_.All();
    EXPECT_NE(trace_.All().find("Message 1 not deleted: its fetch failed"), std::string::npos);
  }
}

TEST_F(Pop3Scripted, APeerThatTricklesEndsAtTheReplysTime) {
  // A byte every 6 s (well inside TransferTimeoutMs, however late the server's sleeps end)
  // keeps every wait for the next piece alive; the whole reply still gets
  // smtp::kReplyTotalMs (a message transfer that much and the time of its announced size at
  // mail::kTransferRate, here under a second), and the dialogue ends there. The greeting
  // trickled on one connection, message 2 on another after message 1 came whole, at once.
  constexpr int kGapMs = 6000;
  ScriptedPop3Server greeting;
  greeting.TrickleMs = kGapMs;
  greeting.Respond = TwoMessages;
  ScriptedPop3Server transfer;
  transfer.PauseMs = kGapMs;
  transfer.Respond = [](const std::string& line) -> std::string {
    if (line == "RETR 1") return "+OK\r\nSubject: one\r\n\r\nfirst\r\n.\r\n";
    if (line != "RETR 2") return TwoMessages(line);
    std::string reply = "+OK\r\nSubject: two\r\n\r\n";
    for (int i = 0; i < 12; ++i) reply += std::string("x") + ScriptedPop3Server::kPause;
    return reply + "\r\n.\r\n";
  };
  TAPop3Client slow;
  Trace slowTrace;
  slowTrace.Attach(slow);
  slow.SetAddress("127.0.0.1");
  slow.SetUserName("user");
  slow.SetPassword("pw");
  slow.SetDataDirectory(stage_.dir() + "/data");
  slow.SetTempDirectory(stage_.dir());
  ASSERT_TRUE(greeting.Start());
  ASSERT_TRUE(transfer.Start());
  slow.SetPort(greeting.Port());
  client_.SetPort(transfer.Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(slow.Login());
  ASSERT_TRUE(client_.ReceiveAll());
  const int limit = smtp::kReplyTotalMs / 1000 + 2 * kGapMs / 1000;
  ASSERT_TRUE(slowTrace.WaitEnd(slow, limit)) << slowTrace.All();
  ASSERT_TRUE(trace_.WaitEnd(client_, limit)) << trace_.All();
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(smtp::kReplyTotalMs));
  greeting.Wait();
  transfer.Wait();

  EXPECT_EQ(slow.ErrorText(), "the server did not answer within 60 s") << slowTrace.All();
  EXPECT_TRUE(greeting.Commands().empty());
  EXPECT_EQ(client_.ErrorCode(), peTransferError) << trace_.All();
  EXPECT_EQ(client_.ErrorText(), "Message 2 came too slowly; it stays on the server");
  ASSERT_EQ(client_.FileList().size(), 1u) << trace_.All();
  EXPECT_EQ(mailfix::ReadFile(client_.FileList()[0]), "Subject: one\r\n\r\nfirst\r\n");
  EXPECT_EQ(transfer.Count("DELE 1"), 1);
  EXPECT_EQ(transfer.Count("DELE 2"), 0);
  EXPECT_EQ(transfer.Commands().back(), "QUIT");
  for (const auto& e : fs::directory_iterator(stage_.dir()))
    EXPECT_NE(e.path().extension(), ".tmp");
}

TEST_F(Pop3Scripted, AUniqueIdIsNeverGuessedAt) {
  // The listing gives "dup" to two messages and has no "00000003"; an order by an id that
  // names no single message acts on none (an id of digits is no message number) and the
  // orders after it are carried out.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, bool>> byIdFetch;  // batch orders by id
    std::string deleteById, fetchById;                    // single operations
    std::vector<std::string> sent;                        // LIST, RETR and DELE sent
  } cases[] = {
      {"a batch with an id of digits not listed",
       {{"00000003", true}, {"00000003", false}},
       "",
       "",
       {}},
      {"a batch order after one not listed", {{"gone", false}, {"bbb", false}}, "", "", {"DELE 2"}},
      {"a batch with an id listed twice", {{"dup", true}, {"dup", false}}, "", "", {}},
      {"DeleteMessage of an id listed twice", {}, "dup", "", {}},
      {"ReceiveMessage of an id listed twice", {}, "", "DUP", {}},
      {"ReceiveMessage of an id listed once", {}, "", "bbb", {"LIST 2", "RETR 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPop3Server server;
    server.Respond = [](const std::string& line) -> std::string {
      if (line == "UIDL") return "+OK\r\n1 dup\r\n2 bbb\r\n3 dup\r\n.\r\n";
      if (line.rfind("RETR ", 0) == 0) return "+OK\r\nSubject: x\r\n\r\nbody\r\n.\r\n";
      if (line.rfind("LIST ", 0) == 0) return "+OK " + line.substr(5) + " 20\r\n";
      return TwoMessages(line);
    };
    client_.ClearBatch();
    for (const auto& [id, fetch] : c.byIdFetch) client_.AddBatchOrder(id, true, fetch);
    trace_.Reset();
    ASSERT_TRUE(Run(server, [&] {
      if (!c.deleteById.empty()) return client_.DeleteMessage(c.deleteById);
      if (!c.fetchById.empty()) return client_.ReceiveMessage(c.fetchById);
      return client_.RunBatch();
    })) << trace_.All();
    std::vector<std::string> sent;
    for (const std::string& command : server.Commands())
      if (command.rfind("DELE", 0) == 0 || command.rfind("LIST", 0) == 0 ||
          command.rfind("RETR", 0) == 0)
        sent.push_back(command);
    EXPECT_EQ(sent, c.sent) << trace_.All();
    if (c.sent.empty() || c.byIdFetch.size() == 2) {
      EXPECT_NE(trace_.All().find("No single message has the unique id"), std::string::npos)
          << trace_.All();
    }
  }
}

TEST_F(Pop3Scripted, AMessageWithoutAnIdIsNotGivenTheOneBefore) {
  // In UIDL mode the server gives no id for message 2: it is stored with the Message-Id it
  // came with, and no id is recorded for it.
  ScriptedPop3Server server;
  server.Respond = [](const std::string& line) -> std::string {
    if (line == "UIDL 1") return "+OK 1 aaa\r\n";
    if (line == "UIDL 2") return "+OK 2\r\n";
    if (line == "RETR 1") return "+OK\r\nMessage-Id: <one@x>\r\n\r\nfirst\r\n.\r\n";
    if (line == "RETR 2") return "+OK\r\nMessage-Id: <two@x>\r\n\r\nsecond\r\n.\r\n";
    return TwoMessages(line);
  };
  client_.SetUidlMode(true);
  client_.SetDeleteMode(false);
  ASSERT_TRUE(Run(server, [&] { return client_.ReceiveAll(); }));
  EXPECT_EQ(client_.ErrorCode(), peSuccess) << trace_.All();
  ASSERT_EQ(client_.FileList().size(), 2u) << trace_.All();
  EXPECT_EQ(mailfix::ReadFile(client_.FileList()[0]), "Message-Id: aaa\r\n\r\nfirst\r\n");
  EXPECT_EQ(mailfix::ReadFile(client_.FileList()[1]), "Message-Id: <two@x>\r\n\r\nsecond\r\n");
  EXPECT_EQ(client_.UidlList(), std::vector<std::string>{"aaa"});
}

TEST_F(Pop3Scripted, AHeaderLineOfMegabytesIsStoredWithoutBeingHeld) {
  // The peer decides how long a line is: a header field of 32 MiB is stored as it came, and
  // the copy into the data file (from the transfer's last progress event to its success)
  // holds no more than a few pieces of it at once.
  const std::string message =
      "X-Long: " + std::string(32u << 20, 'a') + "\r\nSubject: s\r\n\r\nbody\r\n";
  ScriptedPop3Server server;
  server.Respond = [&](const std::string& line) -> std::string {
    if (line == "LIST 1") return "+OK 1 " + std::to_string(message.size()) + "\r\n";
    if (line == "RETR 1") return "+OK\r\n" + message + ".\r\n";
    return TwoMessages(line);
  };
  std::atomic<bool> copying{false}, done{false};
  std::atomic<size_t> base{0}, most{0};
  client_.OnProgress = [&](TAPop3Client*, int, int, int percent, int) {
    if (percent < 100) return;
    base = LiveHeap();
    copying = true;
  };
  client_.OnSuccess = [&](TAPop3Client*, int, int) { copying = false; };
  std::thread sampler([&] {
    while (!done) {
      if (copying) {
        const size_t live = LiveHeap(), from = base;
        if (live > from && live - from > most) most = live - from;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool ran = Run(server, [&] { return client_.ReceiveMessage(1); });
  done = true;
  sampler.join();
  ASSERT_TRUE(ran) << trace_.All().substr(0, 2000);
  EXPECT_EQ(client_.ErrorCode(), peSuccess) << client_.ErrorText();
  ASSERT_EQ(client_.FileList().size(), 1u);
  EXPECT_TRUE(mailfix::ReadFile(client_.FileList()[0]) == message);
  EXPECT_LT(most.load(), size_t{1} << 20);
}

TEST_F(Pop3Scripted, AFullDiskMidTransferEndsTheDialogue) {
  // The temporary file takes no more (a file size limit of 4 KiB, in a child of the test)
  // while message 1 is coming: the rest of it, whose lines a sender could have written as
  // "+OK" replies, is not read as the answer to a next command. Nothing is deleted.
  const pid_t pid = fork();
  if (pid == 0) {
    ScriptedPop3Server server;
    server.Respond = [](const std::string& line) -> std::string {
      if (line == "LIST 1") return "+OK 1 20000\r\n";
      if (line == "RETR 1") {
        std::string body;
        for (int i = 0; i < 400; ++i) body += "+OK 2 30 and so on to fill the disk\r\n";
        return "+OK\r\nSubject: big\r\n\r\n" + body + ".\r\n";
      }
      return TwoMessages(line);
    };
    TAPop3Client c;
    c.SetAddress("127.0.0.1");
    c.SetUserName("user");
    c.SetPassword("pw");
    c.SetDataDirectory(stage_.dir() + "/data");
    c.SetTempDirectory(stage_.dir());
    signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(90);
    if (!server.Start()) _exit(80);
    c.SetPort(server.Port());
    if (!c.ReceiveAll()) _exit(1);
    for (int waited = 0; c.Busy() && waited < 30000; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.Wait();
    if (c.Busy()) _exit(2);
    if (c.ErrorCode() != peFileError) _exit(3);
    const std::vector<std::string> sent = server.Commands();
    const auto retr = std::find(sent.begin(), sent.end(), "RETR 1");
    if (retr == sent.end()) _exit(4);
    // After RETR 1 only QUIT: no LIST 2 answered by the message's own lines, no DELE.
    if (std::next(retr) != sent.end() &&
        (*std::next(retr) != "QUIT" || std::next(retr, 2) != sent.end()))
      _exit(5);
    if (!c.FileList().empty()) _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no start, 2: no end, 3: no file error, 4: no RETR, "
                                       "5: commands after RETR 1, 6: a file stored, 80: no server";
  for (const auto& e : fs::directory_iterator(stage_.dir()))
    EXPECT_NE(e.path().extension(), ".tmp");
}

}  // namespace
