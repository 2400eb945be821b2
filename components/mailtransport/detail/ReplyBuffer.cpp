/*
 * Holds received text and drops the taken replies only when more arrives, so each byte moves once.
 */
#include "components/mailtransport/detail/ReplyBuffer.h"

namespace mail {

void ReplyBuffer::Add(const std::string& Text) {
  text_.erase(0, start_);
  start_ = 0;
  text_ += Text;
}

std::string ReplyBuffer::Take(size_t Length) {
  std::string reply = text_.substr(start_, Length);
  start_ += reply.size();
  // Scanned counts from the front of Text(), which has just moved past this reply.
  scanned_ = 0;
  return reply;
}

}  // namespace mail
