#include "components/mailtransport/detail/Pop3Reply.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

#include "components/mailtransport/detail/MailProtocol.h"
#include "platform/core/texttrim.h"

namespace mail {

std::optional<int64_t> ReadNumber(std::string_view word) {
  if (word.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min(kLargestNumber, v * 10 + (c - '0'));
  }
  return v;
}

std::optional<int64_t> NumberAt(std::string_view argument, int index) {
  argument = argument.substr(0, argument.find('\n'));
  size_t at = 0;
  for (int i = 0;; ++i) {
    at = argument.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t end = std::min(argument.find_first_of(" \t\r", at), argument.size());
    if (i == index) return ReadNumber(argument.substr(at, end - at));
    at = end;
  }
}

int64_t ToNumber(const std::string& text) {
  return ReadNumber(platform::TrimBlanks(text)).value_or(0);
}

int ToInt(int64_t v) {
  return static_cast<int>(std::min<int64_t>(v, INT32_MAX));
}

std::string ReplyLine(const std::string& reply) {
  std::string line = mail::WithoutLineEnd(reply.substr(0, reply.find('\n') + 1));
  if (line.size() > 200) line = line.substr(0, 200) + "...";
  return line;
}

std::string Refused(const std::string& command, const std::string& reply) {
  return "the server refused \"" + command + "\": " + ReplyLine(reply);
}

std::string Unreadable(const std::string& command, const std::string& reply) {
  return "the server's reply to \"" + command + "\" cannot be read: " + ReplyLine(reply);
}

std::string NoSuchId(const std::string& id) {
  return "No single message has the unique id \"" + platform::TrimBlanks(id) + "\"";
}

namespace {
constexpr TAPop3ClientState kPositiveOnly[] = {psStat, psNextMessage, psNextUidl,
                                               psList, psUidlList,    psDele};
}  // namespace

bool NeedsPositiveReply(TAPop3ClientState state) {
  return std::find(std::begin(kPositiveOnly), std::end(kPositiveOnly), state) !=
         std::end(kPositiveOnly);
}

bool SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  close(fd);
  errno = error;
  return synced;
}

size_t ReplyLength(std::string_view Text, bool MultiLine, size_t* Scanned, bool BareLf) {
  // What was looked at before cannot hold the end, but its last bytes may begin it.
  // A one-line reply ends at its LF, with a CR before it or not. A list ends at a line of a
  // single "." where a line begins: after CR LF, or after any LF from a server that ends
  // its lines with a bare LF.
  const bool list = MultiLine && !Text.empty() && Text[0] == '+';
  const size_t from = *Scanned > 4 ? *Scanned - 4 : 0;
  *Scanned = Text.size();
  if (!list) {
    const size_t at = Text.find('\n', from);
    return at == std::string_view::npos ? 0 : at + 1;
  }
  for (size_t at = Text.find("\n.", from); at != std::string_view::npos;
       at = Text.find("\n.", at + 1)) {
    if (BareLf && Text.substr(at + 2, 1) == "\n") return at + 3;
    if ((BareLf || (at > 0 && Text[at - 1] == '\r')) && Text.substr(at + 2, 2) == "\r\n")
      return at + 4;
  }
  return 0;
}

}  // namespace mail
