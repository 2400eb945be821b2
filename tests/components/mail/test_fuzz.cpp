// The MIME decoders, the message-file loader and the SMTP and POP3 reply readers under
// generated and mutated input, with time and heap per input bounded.
#include <gtest/gtest.h>

#include "tests/harness/fuzz.h"

// These are declared by hand rather than taken from a header, so each must match the signature in
// its target's own file; a different parameter type would name another overload and fail only at
// link time.
int FuzzMimeDecoders(const uint8_t* data, size_t size);
int FuzzMessageFile(const uint8_t* data, size_t size);
int FuzzSmtpReply(const uint8_t* data, size_t size);
int FuzzPop3Reply(const uint8_t* data, size_t size);

namespace {

using kvtest::FuzzText;

// Every seed goes through all seven decoders, not just the one whose format it holds. The first
// byte is also where the text is cut: for the base64 seed it is 0x10, 16 % 30 = 16, so the first
// Write ends just before the '=' fill. The BinHex seed starts with 0, so its first Write gets no
// bytes at all.
TEST(MailFuzz, MimeDecoders) {
  // The token list holds pieces of each format's syntax: quoted-printable '=' and soft breaks,
  // uuencode begin and end lines, its backquote and 'M' count characters, BinHex's colon, and HTML
  // tags and entities.
  kvtest::RunFuzzTarget(
      FuzzMimeDecoders,
      {FuzzText("\x05=48=65llo w=C3=B6rld=\r\nsoft break=20\r\n"),
       FuzzText("\x10SGVsbG8gd29ybGQ=\r\nAAEC/w==\r\n"),
       FuzzText("\x20"
                "begin 644 f.bin\n#86)C\n`\nend\n"),
       FuzzText("\x00(This file must be converted with BinHex 4.0)\r\n:!'&P'J!!!!!!:\r\n"),
       FuzzText("\x08<html><body><p>a &amp; b<br>c</p><script>x</script></body></html>"),
       FuzzText("\x03line one\nline two\r\n"), kvtest::FuzzBytes(4096, 0)},
      {"=", "=\r\n", "==", "\r\n", "\n", "begin 644 x\n", "end\n", ":", "`", "<br>", "&amp;", "<p>",
       "M"},
      8000, 5101);
}

// These seeds carry no control byte in front. Together they cover a multipart message with a
// quoted display name, a comment in To, an encoded-word subject and a base64 part; a message with
// a uuencoded block in its body; and bytes that begin with NULs.
TEST(MailFuzz, MessageFiles) {
  kvtest::RunFuzzTarget(
      FuzzMessageFile,
      {FuzzText("From: \"Doe, J\" <j@x.test>\r\nTo: a@x.test, (c) b@x.test\r\nSubject: "
                "=?ISO-8859-1?Q?Gr=FC=DFe?=\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;"
                " boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
                "hello\r\n--b1\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: "
                "base64\r\n\r\nPGI+aGk8L2I+\r\n--b1--\r\n"),
       FuzzText("Received: from a by b; Sat, 12 Dec 2026 10:00:00 +0000\r\nDate: Sat, 12 Dec "
                "2026 10:00:00 +0000\r\n\r\nbody\r\nbegin 644 f.txt\r\n#86)C\r\n`\r\nend\r\n"),
       FuzzText(std::string("\0\x01\x02scrambled", 12))},
      {"\r\n", "\r\n\r\n", "--b1\r\n", "Content-Type: multipart/mixed; boundary=b1\r\n",
       "To: x@y.test,\r\n\t", "begin 644 a\r\n", "(This file must be converted with BinHex", ": ",
       "=?", "?="},
      3000, 5107);
}

// The first byte is the target's own: the size of the pieces the reply comes in (and for
// POP3 whether a list is awaited, and whether the server ends its lines with CR LF).
TEST(MailFuzz, SmtpReplies) {
  // Piece sizes are 1 + first byte % 16, so 0x03 gives 4 and 0x07 gives 8. 0x10 gives 16 % 16 = 0,
  // which reads byte by byte; that is the one seed whose replies FuzzSmtpReply does not pass to
  // CheckReply.
  kvtest::RunFuzzTarget(
      FuzzSmtpReply,
      {FuzzText("\x03"
                "220 mail.test ESMTP ready\r\n"),
       FuzzText("\x10"
                "250-mail.test\r\n250-SIZE 1000\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n"),
       FuzzText("\x07"
                "334 VXNlcm5hbWU6\r\n354 go on\n550 5.1.1 no\r\n"),
       FuzzText("\x01"
                "2\r\n250-\n250\r\nabc def\r\n\r\n"),
       kvtest::FuzzBytes(4096, 0)},
      {"250-", "250 ", "220 ", "\r\n", "\n", "\r", "-", " ", "STARTTLS", "AUTH ", "334 "}, 20000,
      5321);
}

// For 0x85: bit 0 awaits a list, (0x85 >> 1) % 16 = 2 gives pieces of 3, and the set top bit means
// a CR LF server. Its bare-LF dot line therefore must not end the list before the final
// "\r\n.\r\n". 0x04 is a one-line reply in pieces of 3, positive by its '+' and blank.
TEST(MailFuzz, Pop3Replies) {
  kvtest::RunFuzzTarget(FuzzPop3Reply,
                        {FuzzText("\x02"
                                  "+OK ready <1.2@mail.test>\r\n"),
                         FuzzText("\x01"
                                  "+OK\r\nTOP\r\nUIDL\r\nSTLS\r\n.\r\n"),
                         FuzzText("\x05"
                                  "+OK 2 messages\r\n1 abc\r\n2 def\r\n.\r\n"),
                         FuzzText("\x85"
                                  "+OK 2 messages\r\n1 abc\n.\r\n2 def\r\n.\r\n"),
                         FuzzText("\x10"
                                  "-ERR no such message\r\n"),
                         FuzzText("\x04"
                                  "+ PDEyMzQ+\r\n"),
                         kvtest::FuzzBytes(4096, 0)},
                        {"+OK", "-ERR", "+ ", "\r\n", "\r\n.\r\n", ".", "\n", " "}, 20000, 1939);
}

}  // namespace
