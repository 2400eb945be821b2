#include "components/mailtransport/detail/TransferDecoder.h"

namespace mail {

size_t TransferDecoder::Add(const char* Data, size_t Size, std::string* Out) {
  size_t i = 0;
  while (i < Size && stage_ != kEnded) Byte(Data[i++], Out);
  return i;
}

void TransferDecoder::Byte(char c, std::string* out) {
  switch (stage_) {
    case kStart:
      // A "." that begins a line is the stuffing, or the first byte of the end line.
      if (c == '.') {
        stage_ = kDot;
        return;
      }
      break;
    case kDot:
      if (c == '\r') {
        stage_ = kDotCr;
        return;
      }
      if (c == '\n' && bareLf_) {
        stage_ = kEnded;
        return;
      }
      break;  // the stuffing "." is dropped, the line goes on
    case kDotCr:
      if (c == '\n') {
        stage_ = kEnded;
        return;
      }
      out->push_back('\r');  // ".", CR and more: a line of its own, without the stuffing
      stage_ = kInside;
      break;
    case kCr:
      if (c == '\n') {
        *out += "\r\n";
        stage_ = kStart;
        return;
      }
      out->push_back('\r');
      stage_ = kInside;
      break;
    case kInside:
    case kEnded:
      break;
  }
  if (c == '\r') {
    stage_ = kCr;
  } else if (c == '\n' && bareLf_) {
    *out += "\r\n";
    stage_ = kStart;
  } else {
    out->push_back(c);
    stage_ = kInside;
  }
}

}  // namespace mail
