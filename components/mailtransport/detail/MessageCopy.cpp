#include "components/mailtransport/detail/MessageCopy.h"

#include <algorithm>

#include "components/mail/ARfc822Content.h"

namespace mail {

MessageCopy::MessageCopy(const std::string& UniqueId)
    : withId_(!UniqueId.empty()), idLine_("Message-Id: " + UniqueId + "\r\n"), inHeader_(withId_) {}

void MessageCopy::Add(const char* Data, size_t Size, std::string* Out) {
  size_t i = 0;
  while (i < Size && inHeader_) Header(Data[i++], Out);
  // The body, and a message without an id to give it, stay as they came.
  Out->append(Data + i, Size - i);
}

void MessageCopy::Finish(std::string* Out) {
  *Out += head_;
  head_.clear();
}

void MessageCopy::Header(char c, std::string* out) {
  const bool lineEnd = afterCr_ && c == '\n';
  afterCr_ = c == '\r';
  if (lineStart_) {
    lineStart_ = false;
    // A line that begins with a blank goes on the field before it.
    const bool continued = c == ' ' || c == '\t';
    mode_ = continued ? (inIdField_ ? kSkip : kCopy) : kHead;
    if (!continued) inIdField_ = false;
  }
  if (mode_ == kHead) return LineStart(c, out);
  if (mode_ == kCopy) out->push_back(c);
  lineStart_ = lineEnd;
}

void MessageCopy::LineStart(char c, std::string* out) {
  head_ += c;
  if (head_ == "\r") return;
  if (head_ == "\r\n") {
    // The empty line: the header ends.
    if (!idWritten_) *out += idLine_;
    *out += head_;
    head_.clear();
    inHeader_ = false;
    return;
  }
  static const std::string kName = "Message-Id";
  const size_t n = std::min(head_.size(), kFieldName);
  if (SameText(head_.substr(0, n), kName.substr(0, n))) {
    if (head_.size() <= kFieldName) return;
    if (c == ':' || c == ' ' || c == '\t') {
      // The field the file records the server's id in, written once.
      if (!idWritten_) *out += idLine_;
      idWritten_ = true;
      inIdField_ = true;
      mode_ = kSkip;
      head_.clear();
      return;
    }
  }
  *out += head_;
  head_.clear();
  // A line end never comes inside the held bytes: a CR is no part of the field's name.
  mode_ = kCopy;
}

}  // namespace mail
