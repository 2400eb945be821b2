// Encoded words (checked against python3's email.header), content values, the dotted
// address test, address collection and the reading of scrambled message files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "components/mail/ARfc822Content.h"
#include "tests/components/mail/mail_fixtures.h"

namespace {

// EncodeWord passes text through unchanged when it needs no encoding (blanks, '?' and '_'
// included) or already starts with "=?", even if it holds high bytes. Otherwise it makes one
// ISO-8859-1 Q word in which blanks, '?', '_', CR and LF are escaped as well, so 0xFC becomes =FC
// and a blank becomes =20.
TEST(EncodedWords, EncodeWord) {
  EXPECT_EQ(EncodeWord("plain text? _ ok"), "plain text? _ ok");
  EXPECT_EQ(EncodeWord("=?already\xe9"), "=?already\xe9");
  EXPECT_EQ(EncodeWord("Gr\xfc\xdf Gott? a_b"), "=?ISO-8859-1?Q?Gr=FC=DF=20Gott=3F=20a=5Fb?=");
  EXPECT_EQ(EncodeWord("x\r\n\xe9"), "=?ISO-8859-1?Q?x=0D=0A=E9?=");
}

TEST(EncodedWords, EncodeWordReadByPythonEmail) {
  const std::string python = mailfix::Python();
  ASSERT_FALSE(python.empty());
  // Latin-1 letters, the Q specials '=', '?' and '_', parentheses, and the bytes 0xFF and 0x80 all
  // have to survive the round trip.
  const std::string text = "M\xfcller, J\xf6rg = ?_ (caf\xe9) \xff\x80";
  const std::string script =
      "import sys, email.header\n"
      "parts = email.header.decode_header(sys.argv[1])\n"
      "data = b''.join(p if isinstance(p, bytes) else p.encode('latin-1') for p, c in parts)\n"
      "print(parts[0][1], data.hex())\n";
  std::string out;
  // Python decodes the word and prints the charset and the hex of the decoded bytes, so a match
  // shows the encoding loses no byte. The output is shown if the run fails.
  ASSERT_TRUE(mailfix::Run({python, "-c", script, EncodeWord(text)}, &out)) << out;
  EXPECT_EQ(out, "iso-8859-1 " + mailfix::Hex(text) + "\n");
}

TEST(EncodedWords, DecodeWords) {
  struct {
    const char* in;
    const char* out;
  } table[] = {
      {"=?ISO-8859-1?Q?a_b=3Dc?=", "a b=c"},
      {"=?iso-8859-1?q?caf=E9?=", "caf\xc3\xa9"},
      {"=?UTF-8?B?w6l0w6k=?=", "\xc3\xa9t\xc3\xa9"},
      {"=?uTf-8?Q?=C3=A9?=", "\xc3\xa9"},
      // Blanks between adjacent words are no part of the text (RFC 2047 section 6.2); a
      // character may be split between two words of one charset.
      {"before =?ISO-8859-1?Q?x?= =?ISO-8859-1?Q?y?= after", "before xy after"},
      {"=?utf-8?q?=E2=9C?=\r\n =?utf-8?q?=93?= x", "\xe2\x9c\x93 x"},
      {"=?ISO-8859-1?Q?a?= and =?ISO-8859-1?Q?b?=", "a and b"},
      // Words of other charsets, and what no word may bring into a field.
      {"=?KOI8-R?B?8NLJ18XU?=", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"=?x-unknown?Q?caf=E9?= ok", "=?x-unknown?Q?caf=E9?= ok"},
      {"=?utf-8?Q?bad=FF=C3?=", "bad\xef\xbf\xbd\xef\xbf\xbd"},
      {"=?utf-8?Q?a=0D=0AX-Evil:=20b=00?=", "a  X-Evil: b "},
      {"=?us-ascii?Q?caf=E9?=", "caf\xef\xbf\xbd"},
      {"Re: =?ISO-8859-1?B?SGFsbG8=?=!", "Re: Hallo!"},
      {"=?ISO-8859-1?Q?unclosed", "=?ISO-8859-1?Q?unclosed"},
      {"text =?broken?= end", "text =?broken?= end"},
      {"=?a?Q", "=?a?Q"},
      {"plain", "plain"},
      {"", ""},
  };
  // Per the table, decoded text comes out as UTF-8 and a word of an unknown charset stays as
  // written. Bytes that are invalid in the charset become U+FFFD (EF BF BD), and CR, LF and NUL
  // each become a blank, so no word can start a new header line.
  for (const auto& t : table) EXPECT_EQ(DecodeWords(t.in), t.out) << t.in;
  // A field of many words costs neither stack nor time.
  std::string many;
  // 5000 adjacent words with no blank between them must decode into exactly 5000 letters.
  for (int i = 0; i < 5000; ++i) many += "=?ISO-8859-1?Q?a?=";
  EXPECT_EQ(DecodeWords(many), std::string(5000, 'a'));
  // A Latin-1 word made by EncodeWord decodes to UTF-8: 0xE0 becomes C3 A0.
  EXPECT_EQ(DecodeWords(EncodeWord("\xe0 la carte")), "\xc3\xa0 la carte");
}

TEST(ContentValues, ContentTypeAndParameters) {
  TARfc822Content c;
  // A fresh content holds the defaults text/plain and 7bit.
  EXPECT_EQ(c.Content(), "text/plain");
  EXPECT_EQ(c.Encoding(), "7bit");
  // The type is lowercased but parameter names keep their case, the folded CRLF-tab turns into one
  // blank, and Attribute looks names up regardless of case and strips the quotes.
  c.SetContent("Text/HTML; Charset=\"ISO-8859-1\";\r\n\tFormat=flowed");
  EXPECT_EQ(c.Type(), "text/html");
  ASSERT_EQ(c.AttributeList().size(), 2u);
  EXPECT_EQ(c.Content(), "text/html; Charset=\"ISO-8859-1\"; Format=flowed");
  EXPECT_EQ(c.Attribute("CHARSET"), "ISO-8859-1");
  EXPECT_EQ(c.Attribute("format"), "flowed");
  EXPECT_EQ(c.Attribute("missing"), "");

  // An existing parameter is replaced under its own spelling, and a new one is added at the end.
  c.SetAttribute("charset", "utf-8");
  EXPECT_EQ(c.Content(), "text/html; Charset=\"utf-8\"; Format=flowed");
  c.SetAttribute("name", "\"a.txt\"");
  EXPECT_EQ(c.AttributeList().back(), "name=\"a.txt\"");
  EXPECT_EQ(c.FileName(), "a.txt");

  // A type with no slash is used as its own subtype. An empty type clears the content and all
  // parameters.
  c.SetType("weird");
  EXPECT_EQ(c.Content().substr(0, 11), "weird/weird");
  c.SetType("");
  EXPECT_EQ(c.Content(), "");
  EXPECT_TRUE(c.AttributeList().empty());
}

TEST(ContentValues, EncodingAndFileName) {
  TARfc822Content c;
  struct {
    const char* in;
    const char* out;
  } table[] = {{" Base64 ", "base64"},
               {"\"Quoted-Printable\"", "quoted-printable"},
               {"x-8bit-y", "8bit"},
               {"X-UUENCODE", "x-uuencode"},
               {"(7BIT)", "7bit"}};
  // Per the table, the encoding is trimmed, freed of quotes and parentheses and lowercased, and
  // "x-8bit-y" reads as 8bit.
  for (const auto& t : table) {
    c.SetEncoding(t.in);
    EXPECT_EQ(c.Encoding(), t.out) << t.in;
  }

  TARfc822Content d;
  // The filename parameter is found regardless of case and its quotes are removed.
  d.SetDisposition("attachment; filename=\"report 2024.pdf\"");
  EXPECT_EQ(d.FileName(), "report 2024.pdf");
  d.SetDisposition("attachment; FileName=plain.txt");
  EXPECT_EQ(d.FileName(), "plain.txt");
  // In this case the name parameter of the content type gives the name, with its encoded word
  // decoded to UTF-8.
  d.SetContent("application/octet-stream; name=\"=?ISO-8859-1?Q?f=FCr.txt?=\"");
  EXPECT_EQ(d.FileName(), "f\xc3\xbcr.txt");
}

TEST(TextRoutines, IsIpAddressAndTrims) {
  // Four dotted decimal parts, each at most 255, are accepted, optionally in brackets and blanks,
  // but a first part of 0 is rejected.
  EXPECT_TRUE(IsIpAddress("192.0.2.1"));
  EXPECT_TRUE(IsIpAddress(" [10.1.2.3] "));
  EXPECT_TRUE(IsIpAddress("10.0.2.3"));
  EXPECT_FALSE(IsIpAddress("0.1.2.3"));
  EXPECT_FALSE(IsIpAddress("10.1.2.256"));
  EXPECT_FALSE(IsIpAddress("1.2.3"));
  EXPECT_FALSE(IsIpAddress("1.2.3.4.5"));
  EXPECT_FALSE(IsIpAddress("a.b.c.d"));
  EXPECT_FALSE(IsIpAddress("mail.example"));
  EXPECT_EQ(RemoveChars("a\r\nb\tc", "\r\n\t"), "abc");
  // TrimBlanks also strips control bytes such as 0x01.
  EXPECT_EQ(platform::TrimBlanks("\x01 a b\t\r\n"), "a b");
}

TEST(TextRoutines, ExtractAddresses) {
  TStrings list;
  // Display names and angle brackets are dropped, and only the addresses are kept.
  ExtractAddresses("\"Doe, Jane\" <jane@example.test>, bob@example.test", list);
  ASSERT_EQ(list, (TStrings{"jane@example.test", "bob@example.test"}));
  // This call appends to the same list, and both addresses differ only in case from ones already
  // there, so nothing is added.
  ExtractAddresses("BOB@example.test; <jane@EXAMPLE.test>", list);
  EXPECT_EQ(list.size(), 2u);
  // The comment and the braces are dropped, and "no address" adds nothing.
  ExtractAddresses("(comment) x@y.test{z}, no address", list);
  EXPECT_EQ(list.back(), "x@y.test");
  TStrings garbage;
  // Random bytes followed by runs of '@' and quotes only need to come to an end; the result is not
  // checked.
  ExtractAddresses(mailfix::RandomBytes(5000, 5) + "@@@@\"\"\"@", garbage);  // terminates
}

TEST(MessageFiles, ScrambledFilesReadBack) {
  kvtest::Stage stage;
  std::string data = mailfix::RandomBytes(3000, 8);
  std::string stored = data;
  ScrambleBytes(stored.data(), static_cast<int>(stored.size()));
  // Its own inverse, and no byte but 0 becomes 0.
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    ScrambleBytes(&c, 1);
    EXPECT_EQ(c == 0, b == 0);
    ScrambleBytes(&c, 1);
    EXPECT_EQ(static_cast<unsigned char>(c), b);
  }
  const std::string path = stage.dir() + "/scrambled";
  // One zero byte comes before the scrambled data.
  mailfix::WriteFile(path, std::string(1, '\0') + stored);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  lseek(fd, 5, SEEK_SET);
  EXPECT_TRUE(IsScrambledFile(fd));
  // IsScrambledFile leaves the file offset where it found it.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
  lseek(fd, 1, SEEK_SET);
  std::string back(data.size(), '\0');
  // Reading from offset 1 with the flag set unscrambles the data back to the original.
  EXPECT_EQ(ReadFileBlock(fd, back.data(), static_cast<int>(back.size()), true),
            static_cast<int>(back.size()));
  EXPECT_EQ(back, data);
  // At the end of the file a read returns 0.
  EXPECT_EQ(ReadFileBlock(fd, back.data(), 10, true), 0);
  close(fd);

  const std::string plain = stage.dir() + "/plain";
  mailfix::WriteFile(plain, "");
  const int empty = open(plain.c_str(), O_RDONLY);
  // An empty file counts as not scrambled.
  EXPECT_FALSE(IsScrambledFile(empty));
  close(empty);
}

}  // namespace
