// Dotted IPv4 text both ways: what reads as an address (and so is never sent to the resolver)
// and what does not, and that the text made from an address reads back as the same one.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/dottedaddress.h"

namespace {

TEST(DottedAddress, WhatReadsAsAnAddress) {
  struct Case {
    const char* text;
    const char* address;  // as DottedAddress shows it, or nullptr: not an address
  } const cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"127.1", "127.0.0.1"},  // the short forms sockets have always taken
      {"10.1.2", "10.1.0.2"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"", nullptr},
      {"time.example", nullptr},
      {"1.2.3.256", nullptr},
      {"1.2.3.4.5", nullptr},
      {"::1", nullptr},
      {"1..2.3", nullptr},
      // A blank anywhere: the whole text is the address or none is (inet_aton alone stops at
      // a blank and takes the first for the address).
      {"127.0.0.1 junk", nullptr},
      {" 127.0.0.1", nullptr},
      {"127.0.0.1 ", nullptr},
      {"127.0.0.1\t", nullptr},
      {"127.0.0.1\n10.0.0.1", nullptr},
  };
  for (const Case& c : cases) {
    const auto parsed = platform::ParseDottedAddress(c.text);
    EXPECT_FALSE(platform::ParseDottedAddress(c.text + std::string(1, '\0') + "1")) << c.text;
    if (!c.address) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(platform::DottedAddress(*parsed), c.address) << c.text;
  }
}

TEST(DottedAddress, LongAndHostileTextIsNoAddress) {
  EXPECT_FALSE(platform::ParseDottedAddress(std::string(1 << 20, '1')));
  EXPECT_FALSE(platform::ParseDottedAddress(std::string(1 << 16, '.')));
  EXPECT_FALSE(platform::ParseDottedAddress("99999999999999999999999.1"));
}

}  // namespace
