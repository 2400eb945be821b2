// The subnet calculator: masks from prefix lengths and back, first and last addresses, the
// address list and its starting point, the forgiving dotted-text parsing.
#include <gtest/gtest.h>

#include "components/hosttools/ASubnetInfo.h"

namespace {

// Lists the address octets from the most significant (Addr3) down, then the mask octets in the
// same order, so a compared vector reads like the dotted text.
std::vector<int> octets(const TASubnetInfo& s) {
  return {s.Addr3(), s.Addr2(), s.Addr1(), s.Addr0(), s.Mask3(), s.Mask2(), s.Mask1(), s.Mask0()};
}

TEST(SubnetInfo, DerivedValues) {
  struct {
    const char* address;
    const char* mask;
    const char* first;
    const char* last;
    unsigned bits;
  } cases[] = {
      {"192.168.1.10", "255.255.255.0", "192.168.1.0", "192.168.1.255", 24},
      {"10.20.30.40", "255.0.255.0", "10.0.30.0", "10.255.30.255", 8},
      {"172.16.5.4", "255.255.240.0", "172.16.0.0", "172.16.15.255", 20},
      {"8.8.8.8", "255.255.255.255", "8.8.8.8", "8.8.8.8", 32},
      {"8.8.8.8", "0.0.0.0", "0.0.0.0", "255.255.255.255", 0},
  };
  for (const auto& c : cases) {
    TASubnetInfo s(nullptr, false);
    s.SetSubnetAddress(c.address);
    s.SetSubnetMask(c.mask);
    EXPECT_EQ(s.SubnetAddress(), c.address);
    EXPECT_EQ(s.SubnetMask(), c.mask);
    EXPECT_EQ(s.FirstAddress(), c.first) << c.address << "/" << c.mask;
    EXPECT_EQ(s.LastAddress(), c.last) << c.address << "/" << c.mask;
    EXPECT_EQ(s.SubnetBits(), c.bits) << c.mask;
    s.SetFirstAddress("1.1.1.1");
    EXPECT_EQ(s.FirstAddress(), c.first);
  }
  TASubnetInfo s(nullptr, false);
  s.SetSubnetAddress("192.168.1.10");
  // Setting only the address leaves every mask octet at 255.
  EXPECT_EQ(octets(s), (std::vector<int>{192, 168, 1, 10, 255, 255, 255, 255}));
  // A prefix past 32 gives an all-ones mask and reads back as 32. 17 bits sets the top bit of the
  // third octet, giving 128 there.
  for (auto [bits, mask, back] : {std::tuple{24u, "255.255.255.0", 24u},
                                  {0u, "0.0.0.0", 0u},
                                  {40u, "255.255.255.255", 32u},
                                  {17u, "255.255.128.0", 17u}}) {
    s.SetSubnetBits(bits);
    EXPECT_EQ(s.SubnetMask(), mask);
    EXPECT_EQ(s.SubnetBits(), back);
  }
}

TEST(SubnetInfo, NothingDerivedUntilTheFirstSetter) {
  TASubnetInfo s(nullptr, false);
  EXPECT_EQ(s.SubnetAddress(), "");
  EXPECT_EQ(s.FirstAddress(), "");
  EXPECT_EQ(s.SubnetBits(), 0u);
  s.SetAddr0(256);  // ignored, but it recalculates
  EXPECT_EQ(s.Addr0(), 0);
  EXPECT_EQ(s.SubnetAddress(), "0.0.0.0");
  // The mask octets start at 255, so the first recalculation reports 32 bits.
  EXPECT_EQ(s.SubnetBits(), 32u);
  // A negative octet is ignored just as 256 is, and the mask octet keeps its 255.
  s.SetMask1(-1);
  EXPECT_EQ(s.Mask1(), 255);
  s.SetAddr3(10);
  EXPECT_EQ(s.SubnetAddress(), "10.0.0.0");
}

TEST(SubnetInfo, DottedTextParsing) {
  TASubnetInfo s(nullptr, false);
  s.SetSubnetAddress("9.9.9.9");
  s.SetSubnetAddress("1.2.3");  // two octets taken, no recalculation
  EXPECT_EQ(s.Addr3(), 1);
  EXPECT_EQ(s.Addr2(), 2);
  // The third octet keeps its 9 from the earlier text, and the dotted text is not rebuilt.
  EXPECT_EQ(s.Addr1(), 9);
  EXPECT_EQ(s.SubnetAddress(), "9.9.9.9");
  s.SetSubnetAddress(".5.5.5");  // an empty first part stops at once
  EXPECT_EQ(s.Addr3(), 1);
  s.SetSubnetAddress("x.1.y.4");  // not numbers: 0
  EXPECT_EQ(s.SubnetAddress(), "0.1.0.4");
  s.AutoUpdate = true;
  // With AutoUpdate the text keeps 300 as given, and an octet past 255 yields no address list.
  s.SetSubnetAddress("300.1.1.1");
  EXPECT_EQ(s.SubnetAddress(), "300.1.1.1");
  EXPECT_TRUE(s.Addresses().empty());
  s.SetSubnetMask("255.255.255.");
  EXPECT_EQ(s.SubnetMask(), "255.255.255.255") << "text ending in a dot does not recalculate";
}

TEST(SubnetInfo, AddressList) {
  struct {
    const char* address;
    const char* mask;
    std::size_t count;
    const char* first;
    const char* last;
  } cases[] = {
      {"192.168.1.0", "255.255.255.0", 255, "192.168.1.0", "192.168.1.254"},
      {"192.168.1.10", "255.255.255.0", 245, "192.168.1.10", "192.168.1.254"},
      {"10.0.5.7", "255.255.0.0", 250u * 248u, "10.0.5.7", "10.0.254.254"},
      {"192.168.1.8", "255.255.255.252", 4, "192.168.1.8", "192.168.1.11"},
  };
  for (const auto& c : cases) {
    TASubnetInfo s(nullptr, false);
    s.AutoUpdate = true;
    s.SetSubnetMask(c.mask);
    s.SetSubnetAddress(c.address);
    ASSERT_EQ(s.Addresses().size(), c.count) << c.address;
    EXPECT_EQ(s.Addresses().front(), c.first);
    EXPECT_EQ(s.Addresses().back(), c.last);
  }
  TASubnetInfo s(nullptr, false);
  s.AutoUpdate = true;
  s.SetSubnetMask("255.255.0.0");
  s.SetSubnetAddress("10.0.5.7");
  // Each third octet holds 248 entries, so index 248 is the first entry with third octet 6, and
  // its fourth octet starts again at 7.
  EXPECT_EQ(s.Addresses()[248], "10.0.6.7") << "each octet starts again at the address's own";
  // An address starting with 127 or 0 gets no list.
  for (const char* address : {"127.0.0.1", "0.1.2.3"}) {
    s.SetSubnetAddress(address);
    EXPECT_TRUE(s.Addresses().empty()) << address;
  }
  // With AutoUpdate off, a new address builds no list.
  s.AutoUpdate = false;
  s.SetSubnetAddress("10.0.0.1");
  EXPECT_TRUE(s.Addresses().empty());
}

}  // namespace
