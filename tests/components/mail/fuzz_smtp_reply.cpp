// SMTP replies of any bytes through the SMTP core's reply reader: found whole or in pieces
// alike, each a line-ended stretch of what came, in order, taken apart without surprises.
#include <string>
#include <vector>

#include "components/mailtransport/detail/MailProtocol.h"
#include "components/mailtransport/detail/SmtpProtocol.h"
#include "tests/harness/fuzz_check.h"

namespace {

void CheckReply(const std::string& r) {
  kvtest::FuzzCheck(!r.empty() && r.back() == '\n', "a reply ends with its line end");
  const smtp::Reply parsed = smtp::ParseReply(r);
  kvtest::FuzzCheck(parsed.code >= 0 && parsed.code <= 999, "code of three digits or 0");
  kvtest::FuzzCheck(parsed.positive == ((parsed.code >= 200 && parsed.code <= 299) ||
                                        parsed.code == 334 || parsed.code == 354),
                    "positive by code");
  kvtest::FuzzCheck(parsed.text.empty() || (static_cast<unsigned char>(parsed.text.front()) > ' ' &&
                                            static_cast<unsigned char>(parsed.text.back()) > ' '),
                    "text trimmed");
  for (const std::string& line : smtp::ReplyLines(r))
    kvtest::FuzzCheck(line.find('\n') == std::string::npos, "a line is one line");
  kvtest::FuzzCheck(mail::WithoutLineEnd(r).size() + 2 >= r.size(), "a trace cuts the end only");
}

// The lengths of the replies the reader finds when the text arrives in pieces of Piece
// bytes, each reply checked; what is left over in *Rest.
std::vector<size_t> Replies(const std::string& text, size_t piece, std::string* rest) {
  mail::ReplyBuffer buffer(smtp::kMaxReplySize);
  std::vector<size_t> lengths;
  size_t offset = 0;
  for (size_t i = 0; i < text.size(); i += piece) {
    buffer.Add(text.substr(i, piece));
    while (const size_t length = smtp::ReplyLength(buffer.Text(), buffer.Scanned())) {
      const std::string reply = buffer.Take(length);
      kvtest::FuzzCheck(text.compare(offset, reply.size(), reply) == 0,
                        "replies are what came, in order");
      offset += reply.size();
      if (piece > 1) CheckReply(reply);
      lengths.push_back(length);
    }
    if (buffer.Overflow()) break;
  }
  *rest = buffer.Text();
  return lengths;
}

}  // namespace

int FuzzSmtpReply(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 16;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string rest, restWhole;
  const std::vector<size_t> pieces = Replies(text, piece, &rest);
  const std::vector<size_t> whole = Replies(text, text.size() + 1, &restWhole);
  if (rest.size() <= smtp::kMaxReplySize && restWhole.size() <= smtp::kMaxReplySize) {
    kvtest::FuzzCheck(pieces == whole, "pieces or whole: the same replies");
    kvtest::FuzzCheck(rest == restWhole, "pieces or whole: the same rest");
  }
  return 0;
}

#ifdef KV_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzSmtpReply(data, size);
}
#endif
