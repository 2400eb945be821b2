#pragma once
#include <cstddef>
#include <string>

namespace smtp {

// The message data on its way out: CR LF line ends whatever the file holds, every line that
// begins with "." sent with one more (RFC 5321 section 4.5.2), so nothing inside the message
// can end it early, and the end mark right after the last line.
class DotStuffer {
 public:
  void Reset() { lineStart_ = true, pendingCr_ = false; }
  std::string Stuff(const char* Data, size_t Size);
  // The end mark, closing the last line when it is still open.
  std::string End();

 private:
  bool lineStart_ = true, pendingCr_ = false;
};

}  // namespace smtp
