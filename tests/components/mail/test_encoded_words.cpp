// Encoded words against python3's email package, both ways: subjects, display names and
// bodies in German, Greek, Japanese and emoji written by the message model read back exactly
// in python; subjects and display names that python writes in UTF-8, ISO-8859-1/2/15,
// windows-1252 and KOI8-R read back exactly here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/mail/ARfc822Content.h"
#include "components/mail/ARfc822Message.h"
#include "components/mail/ARfc822OrigAddress.h"
#include "tests/components/mail/mail_fixtures.h"
#include "tests/harness/fuzz.h"

namespace {

const std::string kGerman =
    "Gr\xc3\xb6\xc3\x9f"
    "e \xe2\x9c\x93 check \xe2\x80\x94 Gr\xc3\xbc\xc3\x9f"
    "e aus K\xc3\xb6ln";
const std::string kGreek =
    "\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 \xce\xba\xcf\x8c\xcf\x83\xce"
    "\xbc\xce\xb5, \xcf\x8e\xcf\x81\xce\xb1 \xcf\x83\xcf\x85\xce\xb3\xcf\x87\xcf\x81\xce\xbf\xce"
    "\xbd\xce\xb9\xcf\x83\xce\xbc\xce\xbf\xcf\x8d";
// Long enough to be written as several words.
const std::string kJapanese =
    "\xe6\x99\x82\xe5\x88\xbb\xe5\x90\x8c\xe6\x9c\x9f\xe3\x81\xae\xe9\x80\x9a\xe7\x9f\xa5\xef\xbc"
    "\x9a\xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x90\xe3\x83\xbc\xe3\x81\xa8\xe3\x81\xae\xe5\xb7\xae\xe3"
    "\x81\xaf\xe5\x8d\x81\xe4\xba\x8c\xe3\x83\x9f\xe3\x83\xaa\xe7\xa7\x92\xe3\x81\xa7\xe3\x81\x99";
const std::string kEmoji =
    "Zeit \xe2\x8f\xb0 \xf0\x9f\x95\x92 gestellt \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  return lines;
}

std::string WordsPeer() {
  return kvtest::sourceDir() + "/tests/components/mail/words_peer.py";
}

class EncodedWordsPython : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = mailfix::Python();
    if (python_.empty()) GTEST_SKIP() << "python3 is not installed";
  }
  std::string python_;
  kvtest::Stage stage_;
};

TEST_F(EncodedWordsPython, WrittenHereReadByPython) {
  for (const std::string& text : {kGerman, kGreek, kJapanese, kEmoji}) {
    SCOPED_TRACE(text);
    TARfc822Message m;
    m.SetSubject(text);
    m.Originator().SetFullAddress("x <sender@example.test>");
    m.Originator().SetFullName(text);
    m.Originator().SetEncodedAddress("");
    m.Recipients().Add()->SetFullAddress("ops@example.test");
    m.Body().push_back(text);
    m.Body().push_back("second line");
    const std::string file = stage_.dir() + "/m.eml";
    ASSERT_TRUE(m.SaveToFile(file));
    // Every header line stays within the line length real mail systems take.
    for (const std::string& line : Lines(mailfix::ReadFile(file))) EXPECT_LE(line.size(), 998u);

    std::string out;
    ASSERT_TRUE(mailfix::Run({python_, WordsPeer(), "read", file}, &out)) << out;
    const std::vector<std::string> got = Lines(out);
    ASSERT_EQ(got.size(), 4u) << out;
    EXPECT_EQ(mailfix::Unhex(got[0]), text) << mailfix::ReadFile(file);
    EXPECT_EQ(mailfix::Unhex(got[1]), text) << mailfix::ReadFile(file);
    EXPECT_EQ(mailfix::Unhex(got[2]), text + "\nsecond line\n");
    EXPECT_EQ(got[3], "-");  // no defects

    // And read back here.
    TARfc822Message back;
    ASSERT_TRUE(back.LoadFromFile(file));
    EXPECT_EQ(back.Subject(), text);
    EXPECT_EQ(back.Originator().FullName(), text);
  }
}

TEST_F(EncodedWordsPython, WrittenByPythonReadHere) {
  struct Case {
    const char* charset;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"utf-8", {kGerman, kGreek, kJapanese, kEmoji}},
      {"iso-8859-1",
       {"Gr\xc3\xb6\xc3\x9f"
        "e aus K\xc3\xb6ln, caf\xc3\xa9 \xc2\xbd"}},
      {"iso-8859-2",
       {"Za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84"}},
      {"iso-8859-15", {"Preis 10 \xe2\x82\xac \xc5\x92uvre \xc5\xa1\xc5\xbe"}},
      {"windows-1252", {"\xe2\x80\x9eZitat\xe2\x80\x9c \xe2\x80\x93 10 \xe2\x82\xac \xe2\x80\xa6"}},
      {"koi8-r", {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    std::vector<std::string> argv = {python_, WordsPeer(), "write", c.charset};
    for (const std::string& t : c.texts) argv.push_back(mailfix::Hex(t));
    std::string out;
    ASSERT_TRUE(mailfix::Run(argv, &out)) << out;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), c.texts.size()) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t tab = lines[i].find('\t');
      ASSERT_NE(tab, std::string::npos);
      std::string subject = lines[i].substr(0, tab), from = lines[i].substr(tab + 1);
      // Python folds long values onto continuation lines.
      for (std::string* s : {&subject, &from})
        for (size_t at; (at = s->find("\\n")) != std::string::npos;) s->replace(at, 2, "\r\n");
      EXPECT_EQ(DecodeWords(subject), c.texts[i]) << subject;
      TARfc822OrigAddress address;
      address.SetEncodedAddress(from);
      EXPECT_EQ(address.FullName(), c.texts[i]) << from;
      EXPECT_EQ(address.ShortAddress(), "sender@example.test");
    }
  }
}

TEST(EncodedWords, LongSubjectsAreSplitIntoWordsOfAtMost75Characters) {
  const std::string text = kJapanese + kJapanese + kGerman;
  const std::string encoded = EncodeWords(text);
  size_t words = 0;
  for (size_t start = 0; start < encoded.size();) {
    size_t end = encoded.find(' ', start);
    if (end == std::string::npos) end = encoded.size();
    EXPECT_LE(end - start, 75u);
    EXPECT_EQ(encoded.compare(start, 10, "=?UTF-8?Q?"), 0);
    ++words;
    start = end + 1;
  }
  EXPECT_GT(words, 3u);
  EXPECT_EQ(DecodeWords(encoded), text);
  // A display name is one word, however long.
  EXPECT_EQ(EncodeWord(text).find(' '), std::string::npos);
  EXPECT_EQ(DecodeWords(EncodeWord(text)), text);
}

TEST(EncodedWords, FoldedHeaderLinesKeepTheirLimitsAndHoldMoreThanWhiteSpace) {
  // 76 characters for a line with an encoded word (RFC 2047), 78 for any other; a fold goes
  // before the blanks in front of a word, so a run of blanks never makes a line of its own.
  const std::string w30(30, 'w');
  std::string words;
  while (words.size() < 300) words += "clock ";
  const std::vector<std::string> subjects = {
      kJapanese + kJapanese + kGerman,
      words + "end",
      w30 + std::string(60, ' ') + w30 + std::string(20, ' ') + w30,
      "end" + std::string(200, ' ') + "x",
      std::string(40, ' ') + w30 + std::string(40, ' ') + w30 + std::string(40, ' ') + w30,
  };
  for (const std::string& subject : subjects) {
    SCOPED_TRACE(subject.substr(0, 40));
    const std::string line = "Subject: " + UnstructuredValue(subject, 9);
    const std::string folded = FoldHeaderLine(line);
    std::string unfolded = folded;
    for (size_t at; (at = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(at, 2);
    EXPECT_EQ(unfolded, line);
    EXPECT_EQ(DecodeWords(UnstructuredValue(subject, 9)), subject);
    size_t start = 0;
    for (size_t end = 0; end != std::string::npos; start = end + 2) {
      end = folded.find("\r\n", start);
      const std::string l = folded.substr(start, end == std::string::npos ? end : end - start);
      EXPECT_LE(l.size(), l.find("=?") != std::string::npos ? 76u : 78u) << l;
      EXPECT_NE(l.find_first_not_of(" \t"), std::string::npos) << "a line of white space";
    }
  }
}

TEST(EncodedWords, TextAroundWordsComesOutCleanToo) {
  // Outside the words, and whole words of a charset nobody knows: valid UTF-8 and no control
  // character, bytes that are no UTF-8 read as Latin-1, as inside a word.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("a\0b\x1B[2Jc\r\nd", 11), "a b [2Jc  d"},
      {"Gr\xFC\xDF =?UTF-8?Q?x?=", "Gr\xC3\xBC\xC3\x9F x"},
      {"=?x-unknown?Q?a=00?= \x7F", "=?x-unknown?Q?a=00?=  "},
      {"=?x-unknown?Q?\xFF?=", "=?x-unknown?Q?\xC3\xBF?="},
      {"broken =? \x01 end", "broken =?   end"},
  };
  for (const auto& [in, out] : cases) {
    const std::string decoded = DecodeWords(in);
    EXPECT_EQ(decoded, out);
    EXPECT_TRUE(IsUtf8Text(decoded));
  }
}

TEST(EncodedWords, HostileWordsStayBoundedAndClean) {
  // Many candidates that never close, and words that would bring control bytes or broken
  // UTF-8: linear in the input, and nothing unsafe comes out.
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "=?";
  EXPECT_EQ(DecodeWords(hostile), hostile);
  std::string words;
  for (int i = 0; i < 100000; ++i) words += "=?utf-8?B?/w0K?= ";
  const std::string decoded = DecodeWords(words);
  EXPECT_TRUE(IsUtf8Text(decoded));
  EXPECT_EQ(decoded.find_first_of("\r\n"), std::string::npos);
}

TEST(EncodedWords, WordsThatNeverCloseCostTheirLengthOnly) {
  // Each candidate opens a word whose "?=" never comes: it is given up at the word's limit,
  // not after a search through all the text behind it.
  constexpr int kWords = 30000;
  std::string unclosed;
  for (int i = 0; i < kWords; ++i) unclosed += "=?utf-8?Q?aaaaaaa ";
  std::string decoded;
  kvtest::ExpectBoundedWork("unclosed words", unclosed.size(),
                            [&] { decoded = DecodeWords(unclosed); });
  EXPECT_TRUE(decoded == unclosed);  // (not printed: a megabyte)
  // Closed at the very end: only a candidate within a word's greatest length of it can
  // be a word, and the text before stays as it was.
  const std::string closedLate = unclosed + "?=";
  kvtest::ExpectBoundedWork("unclosed words closed at the end", closedLate.size(),
                            [&] { decoded = DecodeWords(closedLate); });
  const size_t kept = unclosed.size() - 1100;
  EXPECT_TRUE(decoded.compare(0, kept, unclosed, 0, kept) == 0);
  EXPECT_LT(decoded.size(), closedLate.size());
}

}  // namespace
