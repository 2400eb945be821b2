// A line of the server list as every program reads it: the host before the first "=", the
// protocol index after it with blanks around it allowed.
#include <gtest/gtest.h>

#include "settings/Protocols.h"
#include "settings/ServerListLine.h"

namespace {

TEST(ServerListLine, ReadsTheHostAndTheProtocolByOneRule) {
  const struct {
    const char* line;
    bool hasProtocol;
    const char* host;
    int protocol;
  } cases[] = {
      {"a.example=3", true, "a.example", 3},
      {"a.example=3 ", true, "a.example", 3},  // a blank after the number
      {"a.example=\t4\t", true, "a.example", 4},
      {"a.example= +5", true, "a.example", 5},
      {"a.example=", true, "a.example", 0},    // no number: SNTP
      {"a.example=x3", true, "a.example", 0},  // no number: SNTP
      {"a.example=3x", true, "a.example", 0},
      {"a.example=9", true, "a.example", 9},  // read, and no protocol to ask by
      {"a.example=-1", true, "a.example", -1},
      {"a.example=99999999999", true, "a.example", -1},
      {"a=b=2", true, "a", 0},  // the host ends at the first "="
      {"=2", true, "", 2},
      {"a.example", false, "a.example", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TKelvaneServerLine r = ReadServerLine(c.line);
    EXPECT_EQ(r.HasProtocol, c.hasProtocol);
    EXPECT_EQ(r.Host, c.host);
    EXPECT_EQ(r.Protocol, c.protocol);
    if (c.hasProtocol && ValidProtocolIndex(r.Protocol)) {
      EXPECT_EQ(ReadServerLine(ServerLine(r.Host, r.Protocol)).Protocol, r.Protocol);
    }
  }
}

TEST(ServerListLine, ALargeOrHostileLineIsReadWhole) {
  const std::string host(1 << 20, 'h');
  EXPECT_EQ(ReadServerLine(host + "=2").Host, host);
  EXPECT_EQ(ReadServerLine(host + "=2").Protocol, 2);
  const std::string digits(1 << 20, '9');
  EXPECT_EQ(ReadServerLine("a=" + digits).Protocol, -1);
  // A NUL inside the number ends nothing early: the text is no number.
  EXPECT_EQ(ReadServerLine(std::string("a=3\0 4", 6)).Protocol, 0);
}

}  // namespace
