// The network resource walk: paths, filters, records and the accumulated list over a
// provider tree of the test's own; the local network's hosts from the neighbour table in a
// private network with a second namespace; the network file systems of mount tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <sstream>

#include "components/hosttools/ANetResourceList.h"
#include "tests/harness/fuzz.h"
#include "tests/harness/harness.h"
#include "tests/harness/proportion.h"

namespace nr = platform::netres;

namespace {

// Spins the Qt event loop in 10 ms slices until done() holds or ms milliseconds pass; the list's
// callbacks arrive while events are processed here, and a timeout returns silently so the caller's
// expectations report it.
void Pump(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Every fake resource is under global scope from provider "Fake" with the comment "about " plus
// its remote name, which the printer test below checks.
nr::Resource Res(int display, int usage, int type, const std::string& remote) {
  nr::Resource r;
  r.scope = nr::kScopeGlobalNet;
  r.displayType = display;
  r.usage = usage;
  r.type = type;
  r.remoteName = remote;
  r.provider = "Fake";
  r.comment = "about " + remote;
  return r;
}

// Fake Net (network) > DOM (domain) > \\SERVER (server) > DOCS, PRN (shares) and a folder.
class FakeProvider : public nr::Provider {
 public:
  int failAt = -1;                 // display type of the container whose level fails
  int moreShares = 0;              // shares the server holds besides its own, each listed twice
  std::vector<std::string> named;  // shares the server holds by these names, each listed twice
  std::string name() const override { return "Fake"; }
  // Levels are keyed on the parent's display type: no parent gives the network (6), 6 gives the
  // domain (1), 1 the server (2), and 2 the shares; any other scope yields nothing and succeeds.
  int enumerate(int scope, const nr::Resource* c, nr::ResourceList& out) override {
    if (scope != nr::kScopeGlobalNet) return 0;
    // The failure is checked before anything is pushed, so a failing level hands out no entries;
    // the default -1 matches no display type used here, and the root (no parent) can never fail.
    if (c && c->displayType == failAt) return EIO;
    if (!c) {
      out.push_back(Res(6, 2, 0, "Fake Net"));
    } else if (c->displayType == 6) {
      out.push_back(Res(1, 2, 0, "DOM"));
    } else if (c->displayType == 1) {
      out.push_back(Res(2, 2, 0, "\\\\SERVER"));
    } else if (c->displayType == 2) {
      out.push_back(Res(3, 1, 1, "\\\\SERVER\\DOCS"));
      out.push_back(Res(3, 4, 2, "\\\\SERVER\\PRN"));
      // Display type 9 is a folder: with nrtAll the walk leaves it out of its records, yet a
      // disk-typed enumeration of this level hands it out.
      out.push_back(Res(9, 1, 1, "\\\\SERVER\\DOCS\\folder"));
      // Usage 3 marks a share that is both connectable and a container, so the walk searches below
      // it while DOCS (1) and PRN (4) are not searched.
      out.push_back(Res(3, 3, 1, "\\\\SERVER\\BOTH"));
      for (int i = 0; i < moreShares; ++i) {
        out.push_back(Res(3, 1, 1, "\\\\SERVER\\S" + std::to_string(i)));
        // The copy differs from the first only in case, and the accumulated list counts the two as
        // one name.
        out.push_back(Res(3, 1, 1, "\\\\server\\s" + std::to_string(i)));  // again, in other case
      }
      for (const std::string& name : named) {
        out.push_back(Res(3, 1, 1, name));
        out.push_back(Res(3, 1, 1, name));
      }
    }
    return 0;
  }
};

// Collects the list's callbacks in order: events for start, change and end, each record's path,
// each container searched, and each error code.
struct Walk {
  std::vector<std::string> events, paths, searches, errors;
  void Hook(TANetResourceList& l) {
    l.OnStart = [this](TANetResourceList*) { events.push_back("start"); };
    l.OnEnd = [this](TANetResourceList*) { events.push_back("end"); };
    l.OnChange = [this](TANetResourceList*) { events.push_back("change"); };
    l.OnResource = [this](TANetResourceList*, const TANetResourceRecord& r) {
      paths.push_back(r.Path);
    };
    l.OnSearch = [this](TANetResourceList*, const std::string& p) { searches.push_back(p); };
    l.OnError = [this](TANetResourceList*, int code, const std::string&) {
      errors.push_back(std::to_string(code));
    };
  }
  // Clears what earlier runs collected, so each vector holds only this walk, then waits up to 3 s
  // for the end event.
  void Run(TANetResourceList& l) {
    events.clear();
    paths.clear();
    searches.clear();
    errors.clear();
    l.SetActive(true);
    Pump([&] { return !events.empty() && events.back() == "end"; });
  }
};

// Entering the private network leaves the machine's local network provider with only its top entry
// and no subnets; the fake provider is registered for each test and removed afterwards so other
// tests see only the machine's providers.
class WithFake : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kvtest::enterPrivateNetwork());  // no local network of the machine's
    fake_ = std::make_shared<FakeProvider>();
    nr::addProvider(fake_);
  }
  void TearDown() override { nr::removeProvider(fake_); }
  std::shared_ptr<FakeProvider> fake_;
};

// A path joins names with one backslash, and the server's remote name itself begins with two, so
// three backslashes stand before SERVER.
const std::string kServerPath = "Fake Net\\DOM\\\\\\SERVER";

}  // namespace

// With the default filters a walk reports start and end but no change, records nothing, and leaves
// the list inactive afterwards.
TEST(NetResources, DefaultsRecordNothing) {
  TANetResourceList l;
  Walk w;
  w.Hook(l);
  w.Run(l);
  EXPECT_EQ(w.events, (std::vector<std::string>{"start", "end"}));
  EXPECT_FALSE(l.Active());
  EXPECT_TRUE(l.WalkList().empty());
}

// With every display type, each level of the fake tree is recorded except the folder, after the
// machine's own local network entry.
TEST_F(WithFake, EveryDisplayTypeButFolders) {
  TANetResourceList l;
  l.Scope = nrsGlobalNet;
  l.DisplayType = {nrtAll};
  Walk w;
  w.Hook(l);
  w.Run(l);
  EXPECT_EQ(w.events, (std::vector<std::string>{"start", "change", "end"}));
  EXPECT_TRUE(l.Active());
  // The machine's own providers come first; here the local network has no interface.
  EXPECT_EQ(w.paths, (std::vector<std::string>{"Local network", "Fake Net", "Fake Net\\DOM",
                                               kServerPath, kServerPath + "\\DOCS",
                                               kServerPath + "\\PRN", kServerPath + "\\BOTH"}));
  EXPECT_EQ(w.searches, (std::vector<std::string>{"Local network", "Fake Net", "Fake Net\\DOM",
                                                  kServerPath, kServerPath + "\\BOTH"}));
  // WalkList pairs each record's remote name with the record; index 5 is PRN in the order of paths
  // above.
  ASSERT_EQ(l.WalkList().size(), 7u);
  const TANetResourceRecord& prn = *l.WalkList()[5].second;
  EXPECT_EQ(l.WalkList()[5].first, "\\\\SERVER\\PRN");
  EXPECT_EQ(prn.DisplayType, nrtShare);
  EXPECT_EQ(prn.Usage, nruNoLocalDevice);
  EXPECT_EQ(prn.Type, nrdPrint);
  EXPECT_EQ(prn.Scope, nrsGlobalNet);
  EXPECT_EQ(prn.Comment, "about \\\\SERVER\\PRN");
  EXPECT_EQ(prn.Provider, "Fake");
  EXPECT_EQ(l.WalkList()[6].second->Usage, nruAll);  // connectable and container
  EXPECT_EQ(l.ResourceList().size(), 7u);

  // Another walk finds the same names: the accumulated list stays as it is.
  l.SetActive(true);  // already active: nothing
  Pump([] { return false; }, 200);
  EXPECT_EQ(w.events.size(), 3u);
  // Deactivating clears neither list; the second walk then merges the same seven names, so the
  // accumulated list does not grow.
  l.SetActive(false);
  EXPECT_FALSE(l.Active());
  EXPECT_EQ(l.WalkList().size(), 7u);  // the lists stay
  w.Run(l);
  EXPECT_EQ(l.ResourceList().size(), 7u);
  EXPECT_EQ(l.WalkList().size(), 7u);
  // The walk list holds the second walk's records while the accumulated list keeps the first
  // walk's records for names it already had, so the pointers differ.
  EXPECT_NE(l.WalkList()[0].second, l.ResourceList()[0].second);  // the new walk's records
}

// Local network, the fake network and the domain fail the display filter and are not recorded, but
// the walk still descends through them to reach the server and shares.
TEST_F(WithFake, FiltersRecordButTheWalkDescends) {
  TANetResourceList l;
  l.Scope = nrsGlobalNet;
  l.DisplayType = {nrtServer, nrtShare};
  Walk w;
  w.Hook(l);
  w.Run(l);
  EXPECT_EQ(w.paths, (std::vector<std::string>{kServerPath, kServerPath + "\\DOCS",
                                               kServerPath + "\\PRN", kServerPath + "\\BOTH"}));

  l.SetActive(false);
  // With only printers allowed, DOCS (disk, usage 1) drops out; the server and BOTH stay because
  // they are containers.
  l.Type = {nrdPrint};
  w.Run(l);
  // A container is offered whatever its type, so the walk can go below it.
  EXPECT_EQ(w.paths,
            (std::vector<std::string>{kServerPath, kServerPath + "\\PRN", kServerPath + "\\BOTH"}));

  l.SetActive(false);
  l.Type = {nrdDisk, nrdPrint};
  // PRN passes on its usage 4, BOTH and the server on their container usage; DOCS is still dropped
  // by type.
  l.Usage = {nruNoLocalDevice, nruContainer};
  w.Run(l);
  EXPECT_EQ(w.paths,
            (std::vector<std::string>{kServerPath, kServerPath + "\\PRN", kServerPath + "\\BOTH"}));
}

// The server's children cannot be read, so the walk stops after recording the server itself and
// reports the error once with its system text.
TEST_F(WithFake, AFailureStopsTheWholeWalk) {
  fake_->failAt = 2;  // the server's level
  TANetResourceList l;
  l.Scope = nrsGlobalNet;
  l.DisplayType = {nrtAll};
  Walk w;
  w.Hook(l);
  w.Run(l);
  EXPECT_EQ(w.errors, (std::vector<std::string>{std::to_string(EIO)}));
  EXPECT_EQ(l.LastError(), EIO);
  EXPECT_EQ(l.LastErrorText(), strerror(EIO));
  EXPECT_EQ(w.paths,
            (std::vector<std::string>{"Local network", "Fake Net", "Fake Net\\DOM", kServerPath}));
  EXPECT_EQ(w.events, (std::vector<std::string>{"start", "change", "end"}));
  EXPECT_TRUE(l.ResourceList().empty());  // the merge is skipped
  // The change event still fires and the list stays active, but the accumulated list is not
  // merged.
  EXPECT_TRUE(l.Active());

  // The next walk starts clean.
  fake_->failAt = -1;
  // Deactivating and rerunning with the failure removed clears LastError and its text and merges
  // all seven names.
  l.SetActive(false);
  w.Run(l);
  EXPECT_EQ(l.LastError(), 0);
  EXPECT_EQ(l.LastErrorText(), "");
  EXPECT_EQ(l.ResourceList().size(), 7u);
}

TEST_F(WithFake, ALevelOfManyPiecesIsHandedOutInOrderAndFiltered) {
  // The server's level holds 4 + 2 × 700 entries, several of the pieces a level is kept in:
  // read 100 at a time, each disk entry comes once and in the provider's order across the
  // pieces' bounds; the printer is left out.
  fake_->moreShares = 700;
  const nr::Resource server = Res(2, 2, 0, "\\\\SERVER");
  std::unique_ptr<nr::Enumeration> e;
  // Opens the server's level filtered to disk resources; only PRN has another type, so it alone is
  // missing from the names.
  ASSERT_EQ(nr::openEnum(nr::kScopeGlobalNet, nr::kTypeDisk, 0, &server, e), 0);
  std::vector<std::string> names;
  std::vector<nr::Resource> batch;
  int rc;
  // Each call hands out at most 100 entries; the loop ends on the first nonzero code, which must
  // be kNoMoreItems, and further calls keep returning it.
  while ((rc = nr::enumResource(*e, 100, batch)) == 0) {
    EXPECT_LE(batch.size(), 100u);
    for (const nr::Resource& r : batch) names.push_back(r.remoteName);
  }
  EXPECT_EQ(rc, nr::kNoMoreItems);
  EXPECT_EQ(nr::enumResource(*e, 100, batch), nr::kNoMoreItems);
  nr::closeEnum(e);
  // DOCS, the folder and BOTH, then 700 pairs of S and s shares in the provider's order: 3 + 1400
  // names.
  ASSERT_EQ(names.size(), 3u + 1400);
  EXPECT_EQ(names[0], "\\\\SERVER\\DOCS");
  EXPECT_EQ(names[1], "\\\\SERVER\\DOCS\\folder");
  EXPECT_EQ(names[2], "\\\\SERVER\\BOTH");
  for (int i = 0; i < 700; ++i) {
    ASSERT_EQ(names[3 + 2 * i], "\\\\SERVER\\S" + std::to_string(i));
    ASSERT_EQ(names[4 + 2 * i], "\\\\server\\s" + std::to_string(i));
  }
}

// Recent scope reports EOPNOTSUPP through OnError and the walk ends without a change event.
TEST(NetResources, RecentScopeIsNotSupported) {
  TANetResourceList l;
  l.Scope = nrsRecent;
  l.DisplayType = {nrtAll};
  Walk w;
  w.Hook(l);
  w.Run(l);
  EXPECT_EQ(w.errors, (std::vector<std::string>{std::to_string(EOPNOTSUPP)}));
  EXPECT_EQ(w.events, (std::vector<std::string>{"start", "end"}));
}

TEST(NetResources, HostsOfTheLocalNetwork) {
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  const std::string id = std::to_string(getpid());
  // Names carry the process id so that runs in parallel do not collide on the namespace or the
  // veth pair.
  const std::string ns = "kv5b-" + id, a = "v5b" + id + "a", b = "v5b" + id + "b";
  ASSERT_EQ(kvtest::runCommand({"ip", "netns", "add", ns}), 0);
  struct Cleanup {
    std::string ns;
    ~Cleanup() { kvtest::runCommand({"ip", "netns", "delete", ns}); }
  } cleanup{ns};
  ASSERT_EQ(kvtest::runCommand({"ip", "link", "add", a, "type", "veth", "peer", "name", b}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "link", "set", b, "netns", ns}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "addr", "add", "10.77.0.1/24", "dev", a}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "link", "set", a, "up"}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "-n", ns, "addr", "add", "10.77.0.2/24", "dev", b}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "-n", ns, "link", "set", b, "up"}), 0);
  // A datagram to the peer puts it into the neighbour table.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
  QElapsedTimer t;
  t.start();
  std::string table;
  // Sends a datagram every 50 ms for up to 5 s until the neighbour table shows a link-layer
  // address for the peer; the table text is printed if it never does.
  while (t.elapsed() < 5000) {
    sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    usleep(50000);
    kvtest::runCommand({"ip", "neigh", "show", "10.77.0.2"}, &table);
    if (table.find("lladdr") != std::string::npos) break;
  }
  close(fd);
  ASSERT_NE(table.find("lladdr"), std::string::npos) << table;

  TANetResourceList l;
  l.Scope = nrsGlobalNet;
  l.DisplayType = {nrtAll};
  Walk w;
  w.Hook(l);
  w.Run(l);
  // Under Local network each subnet is named by its network address and prefix, and each host
  // below it by its address in server form.
  EXPECT_EQ(w.paths, (std::vector<std::string>{"Local network", "Local network\\10.77.0.0/24",
                                               "Local network\\10.77.0.0/24\\\\\\10.77.0.2"}));
  ASSERT_EQ(l.WalkList().size(), 3u);
  // The subnet's comment is the interface it was found on, the host's comment its address.
  EXPECT_EQ(l.WalkList()[1].second->Comment, a);
  EXPECT_EQ(l.WalkList()[2].second->DisplayType, nrtServer);
  EXPECT_EQ(l.WalkList()[2].second->Comment, "10.77.0.2");

  // Context scope lists the neighbour as a server whose path is just its remote name.
  TANetResourceList context;
  context.Scope = nrsContext;
  context.DisplayType = {nrtServer};
  Walk c;
  c.Hook(context);
  c.Run(context);
  EXPECT_EQ(c.paths, (std::vector<std::string>{"\\\\10.77.0.2"}));
}

// From mountinfo only the cifs and nfs4 lines are kept: \040 becomes a space in the mount point,
// the cifs source takes the backslash form, the nfs source stays as written, and the garbage, ext4
// and proc lines are skipped.
TEST(NetResources, NetworkFileSystemsOfMountTables) {
  std::istringstream mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:40 / /mnt/my\\040docs rw,relatime shared:20 - cifs //srv/docs rw,vers=3.1.1\n"
      "41 22 0:41 / /home/share rw master:2 - nfs4 srv:/export/home rw,vers=4.2\n"
      "garbage line\n"
      "42 22 0:42 / /proc rw - proc proc rw\n");
  std::vector<nr::Resource> m = nr::networkMounts(mountinfo);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].localName, "/mnt/my docs");
  EXPECT_EQ(m[0].remoteName, "\\\\srv\\docs");
  EXPECT_EQ(m[0].displayType, nr::kDisplayShare);
  EXPECT_EQ(m[0].type, nr::kTypeDisk);
  EXPECT_EQ(m[0].scope, nr::kScopeConnected);
  EXPECT_EQ(m[1].localName, "/home/share");
  EXPECT_EQ(m[1].remoteName, "srv:/export/home");

  std::istringstream fstab(
      "# <file system> <mount point> <type>\n"
      "UUID=abc / ext4 defaults 0 1\n"
      "//nas/music /srv/music cifs credentials=/root/.c 0 0\n"
      "\n");
  // From fstab the comment, the ext4 line and the blank line are skipped; the cifs line becomes a
  // remembered resource.
  std::vector<nr::Resource> f = nr::rememberedMounts(fstab);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].remoteName, "\\\\nas\\music");
  EXPECT_EQ(f[0].scope, nr::kScopeRemembered);
}

int main(int argc, char** argv) {
  // The application object lets Pump process the events the lists post.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The walk must finish within a bound that grows with its 80,000 listed shares, and end within two
// minutes.
TEST_F(WithFake, AProviderOfManySharesIsMergedInOnePass) {
  // 40,000 shares, each listed twice: the merge walked the whole list for each resource.
  fake_->moreShares = 40000;
  TANetResourceList l;
  l.Scope = nrsGlobalNet;
  l.DisplayType = {nrtShare};
  bool ended = false;
  l.OnEnd = [&](TANetResourceList*) { ended = true; };
  kvtest::ExpectBoundedWork("the walk", 80000 * 64, [&] {
    l.SetActive(true);
    Pump([&] { return ended; }, 120000);
  });
  ASSERT_TRUE(ended);
  // The walk list holds every listing: DOCS, PRN and BOTH plus two per share; the folder is not a
  // share.
  EXPECT_EQ(l.WalkList().size(), 80000u + 3);
  EXPECT_EQ(l.ResourceList().size(), 40000u + 3) << "a name in other case is the same";
  // The merged list keeps names in first-seen order, so its last entry is the upper-case S39999,
  // whose lower-case copy folded into it.
  EXPECT_EQ(l.ResourceList().back().first, "\\\\SERVER\\S39999");
}

TEST_F(WithFake, SharesNamedToCollideAreMergedInProportion) {
  // 2,000 and 20,000 shares whose folded names share one standard string hash, each listed
  // twice: the merge's set of names took 115 ms and 6.4 s.
  kvtest::ExpectCollidingNamesInProportion(
      "the merge", 2000,
      [&](const std::vector<std::string>& names) {
        fake_->named = names;
        TANetResourceList list;
        list.Scope = nrsGlobalNet;
        list.DisplayType = {nrtShare};
        bool done = false;
        list.OnEnd = [&](TANetResourceList*) { done = true; };
        list.SetActive(true);
        Pump([&] { return done; }, 120000);
        ASSERT_TRUE(done);
        // Each name is listed twice but counted once, plus DOCS, PRN and BOTH.
        EXPECT_EQ(list.ResourceList().size(), names.size() + 3);
      },
      "\\\\server\\");
}
