// The subnet calculator starts from the machine's own address: in a private network with
// addresses of the test's choosing.
#include <gtest/gtest.h>

#include "components/hosttools/ASubnetInfo.h"
#include "tests/harness/harness.h"

namespace {

TEST(SubnetInfo, StartsFromTheMachinesAddress) {
  if (!kvtest::canUsePrivateNetwork()) GTEST_SKIP() << "no network namespaces here";
  ASSERT_TRUE(kvtest::enterPrivateNetwork());
  {
    TASubnetInfo s;  // only loopback: the last row stays
    EXPECT_EQ(s.SubnetAddress(), "127.0.0.0");
    EXPECT_EQ(s.SubnetMask(), "255.0.0.0");
  }
  ASSERT_EQ(kvtest::runCommand({"ip", "addr", "add", "10.1.2.3/16", "dev", "lo"}), 0);
  ASSERT_EQ(kvtest::runCommand({"ip", "addr", "add", "192.0.2.9/24", "dev", "lo"}), 0);
  TASubnetInfo s;
  EXPECT_EQ(s.SubnetAddress(), "10.1.0.0");
  EXPECT_EQ(s.SubnetMask(), "255.255.0.0");
  EXPECT_EQ(s.SubnetBits(), 16u);
  EXPECT_EQ(s.LastAddress(), "10.1.255.255");
}

}  // namespace
