// Base64 of the mail components (RFC 2045 line ends, RFC 4648 exact decoding).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "components/mail/ABase64.h"

namespace {

std::string allBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// `base64 -w76` of the bytes 0..255, with its line ends as CR LF.
const char* const kAllBytes76 =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4\r\n"
    "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx\r\n"
    "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq\r\n"
    "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj\r\n"
    "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==\r\n";

TEST(Base64, EncodeTable) {
  struct Case {
    std::string data;
    int count;
    std::string text;
  };
  const Case cases[] = {
      {"abc", 3, "YWJj"},
      {"a", 1, "YQ==\r\n"},
      {"ab", 2, "YWI=\r\n"},
      {"", 0, ""},
      {"abc", 0, ""},
      {"abc", -5, ""},
      {"foobar", 6, "Zm9vYmFy"},
      {"foobar", 4, "Zm9vYg==\r\n"},  // only the first count bytes
      {"fooba", 99, "Zm9vYmE=\r\n"},  // a count beyond the data stops at its end
      {std::string("\0\0\0\xff", 4), 4, "AAAA/w==\r\n"},
      {allBytes(), 256, kAllBytes76},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.data, c.count), c.text) << c.text;
}

TEST(Base64, LinesBreakAfterSeventySixCharacters) {
  const std::string d57(57, 'x'), d58(58, 'x'), d114(114, 'x');
  std::string t57 = EncodeBase64(d57, 57);
  EXPECT_EQ(t57.size(), 78u);
  EXPECT_EQ(t57.substr(76), "\r\n");
  EXPECT_EQ(EncodeBase64(d58, 58), t57 + "eA==\r\n");
  EXPECT_EQ(EncodeBase64(d114, 114), t57 + t57);
}

TEST(Base64, DecodeTable) {
  struct Case {
    const char* what;
    std::string text;
    std::string data;
  };
  const Case cases[] = {
      {"whole group", "YWJj", "abc"},
      {"two fill characters give one byte", "YQ==", "a"},
      {"one fill character gives two bytes", "YWI=", "ab"},
      {"line ends are skipped", "YW\r\nJj", "abc"},
      {"a short last group is ignored", "YWJ", ""},
      {"text after a filled group is decoded", "YQ==YWJj", "aabc"},
      {"characters outside the alphabet are skipped", "Y W\tJ-j", "abc"},
      {"zero bytes are kept", "AAAA", std::string(3, '\0')},
      {"RFC 4648 vector", "Zm9vYmE=", "fooba"},
      // A CRAM-MD5 challenge as a real server sends it: its digest covers these bytes only.
      {"padded challenge", "PDEyMzQ1Njc4OTAuMTIzNDVAc2VydmVyPg==", "<1234567890.12345@server>"},
      {"everything", kAllBytes76, allBytes()},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.data) << c.what;
}

// Beyond the 682 groups an old fixed buffer held: nothing may be lost.
TEST(Base64, LongDataRoundTrips) {
  std::mt19937 rng(20240305);
  for (int size : {1, 2, 3, 2046, 2047, 2048, 3000, 10000}) {
    std::string data(size, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    EXPECT_EQ(DecodeBase64(EncodeBase64(data, size)), data) << size;
  }
}

}  // namespace
