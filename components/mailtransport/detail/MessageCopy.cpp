#include "components/mailtransport/detail/MessageCopy.h"

#include "components/mail/ARfc822Content.h"

namespace mail {

MessageCopy::MessageCopy(const std::string& UniqueId)
    : withId_(!UniqueId.empty()), idLine_("Message-Id: " + UniqueId + "\r\n") {}

void MessageCopy::Add(const char* Data, size_t Size, std::string* Out) {
  for (size_t i = 0; i < Size; ++i) inHeader_ ? Header(Data[i], Out) : Body(Data[i], Out);
}

void MessageCopy::Finish(std::string* Out) {
  if (inHeader_ && !lineStart_) Header('\n', Out);
}

void MessageCopy::Header(char c, std::string* out) {
  if (lineStart_) {
    lineStart_ = false;
    if (c == '.') return;
  }
  if (c == '\n') return HeaderLineEnd(out);
  if (heldCr_) {
    heldCr_ = false;
    HeaderByte('\r', out);
  }
  if (c == '\r')
    heldCr_ = true;  // a CR before the LF is the line end's
  else
    HeaderByte(c, out);
}

void MessageCopy::HeaderByte(char c, std::string* out) {
  if (mode_ == kCopy) return out->push_back(c);
  if (mode_ == kSkip) return;
  head_ += c;
  if (head_.size() < kFieldName) return;
  if (withId_ && SameText(head_, "Message-Id")) {
    // The file records the id the message has on the server.
    idWritten_ = true;
    *out += idLine_;
    mode_ = kSkip;
  } else {
    *out += head_;
    mode_ = kCopy;
  }
  head_.clear();
}

void MessageCopy::HeaderLineEnd(std::string* out) {
  if (mode_ == kHead && head_.empty()) {
    // The empty line: the header ends.
    if (withId_ && !idWritten_) *out += idLine_;
    inHeader_ = false;
  }
  *out += head_;
  if (mode_ != kSkip) *out += "\r\n";
  head_.clear();
  mode_ = kHead;
  heldCr_ = false;
  lineStart_ = true;
}

void MessageCopy::Body(char c, std::string* out) {
  if (lineStart_ && c == '.') {
    lineStart_ = false;
    return;
  }
  // Every line ends with CR LF in the file, as the header's do, whatever the server sent.
  if (c == '\n' && !afterCr_) out->push_back('\r');
  out->push_back(c);
  lineStart_ = c == '\n';
  afterCr_ = c == '\r';
}

}  // namespace mail
