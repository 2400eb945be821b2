#pragma once
#include <cstddef>
#include <string>

namespace mail {

// The message of a POP3 transfer (a multi-line response of RFC 1939) as its lines come,
// after the status line: the end line "." is found only where a line begins, the
// byte-stuffing of a line that begins with "." is undone, and every line is handed on ended
// by CR LF. A server's line ends with CR LF, and a bare LF inside a line is part of it;
// a server that ends its lines with a bare LF (BareLf) has them end at every LF, a CR before
// it counted with the line end. Nothing is held but the byte or two that decide a line's end,
// however the bytes are cut into pieces.
class TransferDecoder {
 public:
  explicit TransferDecoder(bool BareLf) : bareLf_(BareLf) {}
  // Decodes Size bytes onto Out; returns how many it took: all of them, or those up to and
  // with the end line when it ends in them. What follows the end line is not the message's.
  size_t Add(const char* Data, size_t Size, std::string* Out);
  // The end line has come.
  bool Ended() const { return stage_ == kEnded; }

 private:
  // Where in a line the next byte falls: at its start, after the "." it begins with, after
  // that "." and a CR, inside it, inside it after a CR.
  enum Stage : unsigned char { kStart, kDot, kDotCr, kInside, kCr, kEnded };

  void Byte(char c, std::string* out);

  const bool bareLf_;
  Stage stage_ = kStart;
};

}  // namespace mail
