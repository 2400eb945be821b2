#pragma once
// How the POP3 client reads the numbers of a reply (STAT, LIST n), words the replies it
// cannot use, tells the states that need a positive reply, and syncs the folder of a file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "components/mailtransport/APop3Client.h"

namespace mail {

// Counts and sizes beyond this are read as this: far beyond any mailbox, and room left for
// the sums made of them.
constexpr int64_t kLargestNumber = int64_t{1} << 60;

// A word of digits as a number (kLargestNumber at most); nothing when it is no number.
std::optional<int64_t> ReadNumber(std::string_view word);

// The Index-th word (from 0) of a reply's argument as a number: "3 885 octets" gives 3 and
// 885, whatever words a server puts after them (RFC 1939 lets it).
std::optional<int64_t> NumberAt(std::string_view argument, int index);

// A number standing alone in Text, blanks around it; 0 when it is none.
int64_t ToNumber(const std::string& text);

// V as an int, saturated.
int ToInt(int64_t v);

// A reply as an error text shows it: its first line, without the line end, and not more of
// it than a reader takes in.
std::string ReplyLine(const std::string& reply);

// What a refusal of Command says, and what a reply to it that cannot be read says.
std::string Refused(const std::string& command, const std::string& reply);

std::string Unreadable(const std::string& command, const std::string& reply);
// The text of a batch order whose unique id names no single message.
std::string NoSuchId(const std::string& id);

// The states whose handler reads a reply the server sent and goes on only when it is positive.
bool NeedsPositiveReply(TAPop3ClientState state);

// Writes the entries of a folder (a file just made in it) to the disk.
bool SyncFolder(const std::string& folder);

// Where a reply in Text ends (0 while it has not), a list reply (MultiLine, and positive) at
// its end line. *Scanned is how much of Text an earlier call looked at; it is moved on.
size_t ReplyLength(std::string_view Text, bool MultiLine, size_t* Scanned, bool BareLf);

}  // namespace mail
