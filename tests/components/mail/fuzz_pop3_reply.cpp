// POP3 replies of any bytes through the POP3 client's reply reader: one-line and multi-line
// replies, from servers that end their lines with CR LF or a bare LF, found whole or in pieces
// alike, taken apart without surprises.
#include <string>

#include "components/mail/ARfc822Content.h"
#include "components/mailtransport/APop3Client.h"
#include "components/mailtransport/detail/MailProtocol.h"
#include "tests/harness/fuzz_check.h"

namespace {

// The first reply the reader finds when the text arrives in pieces of Piece bytes, from a
// server whose lines end with a bare LF or with CR LF.
size_t FirstReply(const std::string& text, bool multiLine, size_t piece, bool bareLf) {
  mail::ReplyBuffer buffer(TAPop3Client::MaxReplySize);
  for (size_t i = 0; i < text.size(); i += piece) {
    buffer.Add(text.substr(i, piece));
    if (const size_t n =
            TAPop3Client::ReplyLength(buffer.Text(), multiLine, buffer.Scanned(), bareLf))
      return n;
  }
  return 0;
}

}  // namespace

int FuzzPop3Reply(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool multiLine = data[0] & 1;
  const size_t piece = 1 + (data[0] >> 1) % 16;
  const bool bareLf = !(data[0] & 0x80);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t length = FirstReply(text, multiLine, piece, bareLf);
  kvtest::FuzzCheck(length == FirstReply(text, multiLine, text.size() + 1, bareLf),
                    "pieces or whole alike");
  if (length == 0) return 0;
  const std::string reply = text.substr(0, length);
  // Lines end with LF, CR LF or a bare LF alike.
  kvtest::FuzzCheck(reply.back() == '\n', "a reply ends with a line end");
  const bool list = multiLine && reply[0] == '+';
  if (list && !bareLf)
    kvtest::FuzzCheck(reply.size() >= 5 && reply.compare(reply.size() - 5, 5, "\r\n.\r\n") == 0,
                      "a list from a CR LF server ends with its dot line after CR LF");
  if (list)
    kvtest::FuzzCheck(reply.size() >= 3 && (reply.compare(reply.size() - 3, 3, "\n.\n") == 0 ||
                                            (reply.size() >= 4 &&
                                             reply.compare(reply.size() - 4, 4, "\n.\r\n") == 0)),
                      "a list ends with its dot line");
  else
    kvtest::FuzzCheck(reply.find('\n') == reply.size() - 1, "a one-line reply is one line");

  std::string argument;
  const bool positive = TAPop3Client::ParseReply(reply, &argument);
  const std::string first = platform::TrimRightChars(reply.substr(0, reply.find('\n')), "\r");
  kvtest::FuzzCheck(positive == (SameText(reply.substr(0, 3), "+OK") ||
                                 (first[0] == '+' && first.find(' ') != std::string::npos)),
                    "positive by status");
  kvtest::FuzzCheck(argument.empty() || (argument.back() != '\n' && argument.back() != '\r' &&
                                         argument.back() != ' ' && argument.back() != '\t'),
                    "argument without trailing white space");
  kvtest::FuzzCheck(argument.size() < reply.size(), "argument inside the reply");
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzPop3Reply(data, size);
}
#endif
