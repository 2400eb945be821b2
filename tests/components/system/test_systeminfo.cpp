// System information: the local IPv4 addresses with their masks, in a private network whose
// interfaces the test makes itself, and the system's version.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/utsname.h>

#include <QString>

#include "components/system/ASystemInfo.h"
#include "tests/harness/harness.h"

namespace {

bool ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int rc = kvtest::runCommand(argv, &out);
  if (rc != 0) ADD_FAILURE() << "ip failed: " << out;
  return rc == 0;
}

TEST(SystemInfo, LocalAddressesLeaveOutLoopbackAndComeInOrder) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  if (kvtest::findProgram("ip").empty()) GTEST_SKIP() << "ip is not installed";

  // Only loopback: nothing to list.
  EXPECT_TRUE(TAWinsockInfo().Addresses.isEmpty());

  ASSERT_TRUE(ip({"link", "add", "kvsiA", "type", "veth", "peer", "name", "kvsiB"}));
  ASSERT_TRUE(ip({"addr", "add", "10.9.8.7/24", "brd", "+", "dev", "kvsiA"}));
  ASSERT_TRUE(ip({"addr", "add", "10.9.8.1/24", "brd", "+", "dev", "kvsiB"}));
  ASSERT_TRUE(ip({"addr", "add", "172.16.0.9/12", "brd", "+", "dev", "kvsiB"}));
  ASSERT_TRUE(ip({"link", "set", "kvsiA", "mtu", "1400", "up"}));
  ASSERT_TRUE(ip({"link", "set", "kvsiB", "up"}));

  TASystemInfo info;
  const TAIpAddressTable& t = info.Winsock().Addresses;
  ASSERT_EQ(t, QStringList({"10.9.8.1", "10.9.8.7", "172.16.0.9"}));
  ASSERT_EQ(t.Rows.size(), 3u);
  EXPECT_EQ(t.Rows[1].Address, "10.9.8.7");
  EXPECT_EQ(t.Rows[1].Mask, "255.255.255.0");
  EXPECT_EQ(t.Rows[1].BroadcastAddress, "10.9.8.255");
  EXPECT_EQ(t.Rows[1].InterfaceIndex, int(if_nametoindex("kvsiA")));
  EXPECT_EQ(t.Rows[1].ReassemblySize, 1400);
  EXPECT_TRUE(t.Rows[1].AddressType & IFF_UP);
  EXPECT_EQ(t.Rows[2].Mask, "255.240.0.0");
  EXPECT_EQ(t.Rows[2].BroadcastAddress, "172.31.255.255");
  EXPECT_EQ(t.Rows[0].InterfaceIndex, int(if_nametoindex("kvsiB")));
}

TEST(SystemInfo, VersionIsTheKernelRelease) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  TASystemInfo info;
  const QString release = QString::fromUtf8(u.release);
  EXPECT_TRUE(release.startsWith(info.MajorVersion() + "." + info.MinorVersion()))
      << release.toStdString();
  EXPECT_GT(info.MajorVersion().toInt(), 0);
  EXPECT_EQ(info.Platform(), QString::fromUtf8(u.sysname));
  EXPECT_FALSE(info.OSName().isEmpty());
  EXPECT_FALSE(info.ComputerName().isEmpty());
  EXPECT_FALSE(info.NetworkUserName().isEmpty());
  EXPECT_GT(info.NumberOfProcessors(), 0);
}

}  // namespace
